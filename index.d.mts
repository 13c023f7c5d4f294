// Declarations for the ES module entry: the same three functions and types.
export type * from "./index.js";
export { parseManifestSync, parseManifestAsync, parseManifestBuffer } from "./index.js";
