// The same declarations seen from an ES module, through the "import" types.
import { parseManifestAsync, parseManifestBuffer, parseManifestSync } from "vorlen-manifests-parser";
import type { Manifest, ManifestParseError } from "vorlen-manifests-parser";

const results: Array<Manifest | ManifestParseError> = [
  parseManifestSync("examples/sample.manifest"),
  parseManifestBuffer(new Uint8Array(0)),
  await parseManifestAsync("examples/sample.manifest"),
];
for (const r of results) {
  if (r instanceof Error) console.log(r.code.toLowerCase());
  else console.log(r.fileList?.count ?? 0);
}

// @ts-expect-error nothing beyond the three functions is exported
import { parseManifest } from "vorlen-manifests-parser";
void parseManifest;

// @ts-expect-error the module entry has no default export
import parser from "vorlen-manifests-parser";
void parser;
