// Declarations for the ES module entry: the same functions and types, and the
// CommonJS module object as the default export.
export * from "./index.js";
import * as addon from "./index.js";
export default addon;
