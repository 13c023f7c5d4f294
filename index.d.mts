// Declarations for the ES module entry: the same functions and types.
export type * from "./index.js";
export {
  parseManifestSync,
  parseManifestAsync,
  parseManifestBuffer,
  verifyInstall,
  planDownload,
  diffManifests,
} from "./index.js";
