// The "import" declarations alone, as an ES module sees them.
import parser, { parseManifestBuffer } from "vorlen-manifests-parser";

export const viaDefault = parser.parseManifestSync("x.manifest");
export const fromBytes = parseManifestBuffer(new Uint8Array(8));
