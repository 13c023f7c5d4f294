// The same declarations seen from an ES module, through the "import" types.
import {
  diffManifests,
  loadedBuild,
  parseManifestAsync,
  parseManifestBuffer,
  parseManifestSync,
  planDownload,
  verifyInstall,
} from "vorlen-manifests-parser";
import type { Manifest, ManifestParseError, VerifyReport } from "vorlen-manifests-parser";

const results: Array<Manifest | ManifestParseError> = [
  parseManifestSync("examples/sample.manifest"),
  parseManifestBuffer(new Uint8Array(0)),
  await parseManifestAsync("examples/sample.manifest"),
];
for (const r of results) {
  if (r instanceof Error) console.log(r.code.toLowerCase());
  else console.log(r.fileList.count);
}

const sample = parseManifestSync("examples/sample.manifest");
if (!(sample instanceof Error)) {
  console.log(planDownload(sample).downloadSize, diffManifests(sample, sample).unchanged);
  const report: VerifyReport = await verifyInstall(sample, ".");
  console.log(report.ok);
}

// @ts-expect-error nothing beyond the six functions is exported
import { parseManifest } from "vorlen-manifests-parser";
void parseManifest;

// The default export is the CommonJS module object, with the same functions.
import parser from "vorlen-manifests-parser";
const viaDefault: Manifest | ManifestParseError = parser.parseManifestSync("examples/sample.manifest");
void viaDefault;

// Which build loaded, by kind.
const kind: "native" | "wasm" = loadedBuild.kind;
void kind;
// @ts-expect-error only the two kinds of build exist
const otherKind: "node" = loadedBuild.kind;
void otherKind;
