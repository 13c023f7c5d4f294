// ES module entry: the CommonJS module object as the default export, and its
// functions under their own names. The add-on's exports object is built at
// load time, so static re-export cannot see them.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const addon = require("./index.js");

export const { parseManifestSync, parseManifestAsync, parseManifestBuffer } = addon;
export const { verifyInstall, planDownload, diffManifests, loadedBuild } = addon;
export const { openManifestSync, openManifest, ManifestView } = addon;
export default addon;
