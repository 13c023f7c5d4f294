// Type declarations for vorlen-manifests-parser.
//
// Every result is a tree of plain objects and arrays. Optional properties are
// left out of the object when absent (never null), so `"meta" in m` is the
// test for presence. A quantity is a number while a double holds it exactly
// (a file's size, the sum of the selected files' sizes); a 64-bit chunk size,
// and any sum of them, is decimal text.
//
// The declarations stand alone: they need no Node.js or DOM types.

/** The fixed header of a binary manifest (zeros and empty texts on the JSON route). */
export interface ManifestHeader {
  headerSize: number;
  dataSizeUncompressed: number;
  dataSizeCompressed: number;
  /** SHA-1 of the payload: 40 lower-case hexadecimal digits. */
  sha1Hash: string;
  /** Stored-as flags: 0x01 compressed, 0x02 encrypted; other bits as read. */
  storedAs: number;
  version: number;
  /** Always the empty string. */
  guid: string;
  /** Always 0. */
  rollingHash: number;
  /** Always 0. */
  hashType: number;
}

/** Build-wide metadata. */
export interface ManifestMeta {
  dataSize: number;
  dataVersion: number;
  featureLevel: number;
  isFileData: boolean;
  appId: number;
  appName: string;
  buildVersion: string;
  launchExe: string;
  launchCommand: string;
  prereqIds: string[];
  prereqName: string;
  prereqPath: string;
  prereqArgs: string;
  /** Present only when `dataVersion` is not 0. */
  buildId?: string;
}

/** One content chunk of the build. */
export interface ChunkInfo {
  /** GUID text: 36 lower-case characters, groups 8-4-4-4-12. */
  guid: string;
  /** 64-bit hash as 16 lower-case hexadecimal digits, zero-padded. */
  hash: string;
  /** SHA-1 as 40 lower-case hexadecimal digits. */
  shaHash: string;
  group: number;
  windowSize: number;
  /** 64-bit size in decimal digits; parse with `BigInt` when it may exceed 2^53. */
  fileSize: string;
}

export interface ChunkDataList {
  dataSize: number;
  dataVersion: number;
  count: number;
  elements: ChunkInfo[];
  /** GUID text to index into `elements`; key order is unspecified. */
  chunkLookup: Record<string, number>;
}

/** A run of bytes taken from one chunk. */
export interface ChunkPart {
  dataSize: number;
  /** GUID text of the chunk holding the bytes. */
  parentGuid: string;
  offset: number;
  size: number;
  /** Copy of the chunk entry; always present for binary manifests, absent for JSON ones. */
  chunk?: ChunkInfo;
}

export interface FileManifest {
  filename: string;
  symlinkTarget: string;
  /** SHA-1 as 40 lower-case hexadecimal digits. */
  shaHash: string;
  fileMetaFlags: number;
  installTags: string[];
  chunkParts: ChunkPart[];
  /** Sum of the parts' sizes. */
  fileSize: number;
  /** Empty unless the file list's `dataVersion` is 2. */
  mimeType: string;
}

export interface FileManifestList {
  dataSize: number;
  dataVersion: number;
  count: number;
  fileManifestList: FileManifest[];
}

/**
 * A parsed manifest. `meta` is absent when the metadata section was damaged;
 * the chunk list and the file list are always there (a manifest whose list
 * cannot be read is a parse failure), possibly empty.
 */
export interface Manifest {
  header: ManifestHeader;
  meta?: ManifestMeta;
  chunkList: ChunkDataList;
  fileList: FileManifestList;
}

/**
 * Returned (not thrown) when a manifest cannot be read or parsed. The message
 * starts with "I/O: ", "zlib-ng: ", "invalid data: " or is
 * "encrypted manifests are not supported".
 */
export type ManifestParseError = Error & { code: "GenericFailure" };

/** Node-API status names carried as `code` by errors the module throws. */
export type NodeApiStatusName =
  | "InvalidArg"
  | "ObjectExpected"
  | "StringExpected"
  | "NameExpected"
  | "FunctionExpected"
  | "NumberExpected"
  | "BooleanExpected"
  | "ArrayExpected"
  | "GenericFailure"
  | "PendingException"
  | "Cancelled"
  | "EscapeCalledTwice"
  | "HandleScopeMismatch"
  | "CallbackScopeMismatch"
  | "QueueFull"
  | "Closing"
  | "BigintExpected"
  | "DateExpected"
  | "ArrayBufferExpected"
  | "DetachableArraybufferExpected"
  | "WouldDeadlock"
  | "NoExternalBuffersAllowed"
  | "Unknown";

/**
 * Thrown (or rejected with) on misuse, e.g. a non-string path
 * ("StringExpected") or a non-Buffer argument ("InvalidArg").
 */
export type ManifestBindingError = Error & { code: NodeApiStatusName };

/** Reads and parses the manifest file at `path` on the calling thread. */
export declare function parseManifestSync(
  path: string,
): Manifest | ManifestParseError;

/**
 * Reads and parses off the JavaScript thread. The Promise fulfils with the
 * manifest or a `ManifestParseError`; it rejects only on binding failures.
 */
export declare function parseManifestAsync(
  path: string,
): Promise<Manifest | ManifestParseError>;

/** Parses manifest bytes the caller already holds (a Buffer); the bytes are copied. */
export declare function parseManifestBuffer(
  buffer: Uint8Array,
): Manifest | ManifestParseError;

// ---- manifest views -----------------------------------------------------------

/**
 * A parsed manifest held by the add-on, whose records are built only when
 * read. Each record is made afresh on every call and equals the one at the
 * same place of the tree `parseManifestBuffer` gives for the same bytes.
 * After `close()` (or `[Symbol.dispose]()`) every member but `close` and
 * `closed` throws an Error; the native memory also goes when the view is
 * collected.
 */
export declare class ManifestView {
  private constructor();
  /** Whether `value` is a view, open or closed. */
  static isView(value: unknown): value is ManifestView;
  readonly header: ManifestHeader;
  /** Absent (undefined) exactly when the tree has no `meta`. */
  readonly meta: ManifestMeta | undefined;
  /** The length of the tree's `fileList.fileManifestList` (0 without a file list). */
  readonly fileCount: number;
  /** The length of the tree's `chunkList.elements` (0 without a chunk list). */
  readonly chunkCount: number;
  readonly closed: boolean;
  /** `fileManifestList[i]`, or undefined outside the list. */
  file(i: number): FileManifest | undefined;
  /** `elements[i]`, or undefined outside the list. */
  chunk(i: number): ChunkInfo | undefined;
  /** The first file of that name, or undefined. */
  findFile(name: string): FileManifest | undefined;
  /** The index of the first file of that name, or -1. */
  indexOfFile(name: string): number;
  /** The chunk the tree's `chunkLookup` names for `guid`, or undefined. */
  findChunk(guid: string): ChunkInfo | undefined;
  /** What the tree's `chunkLookup` gives for `guid`, or -1. */
  indexOfChunk(guid: string): number;
  /** The files a selection takes (the rules of `planDownload`), in list order. */
  files(options?: FileSelection): IterableIterator<FileManifest>;
  /** The whole tree, as `parseManifestBuffer` gives it for the same bytes. */
  toObject(): Manifest;
  close(): void;
}

/**
 * Reads (a path) or copies (bytes) and parses a manifest on the calling
 * thread, keeping it as a view. Fails as the parse functions do: a damaged
 * or unreadable manifest is the returned Error, misuse is thrown.
 */
export declare function openManifestSync(source: string | Uint8Array): ManifestView | ManifestParseError;

/**
 * `openManifestSync` with the file read off the JavaScript thread (and, in the
 * native add-on, the parse too).
 */
export declare function openManifest(source: string | Uint8Array): Promise<ManifestView | ManifestParseError>;

// ---- install tools ------------------------------------------------------------

/** Which files a plan, a diff or a verify run looks at. */
export interface FileSelection {
  /**
   * Install tags to take: a file with no tags is always taken, a tagged one
   * when it has one of these. Left out: every file.
   */
  tags?: readonly string[];
  /** Globs over file names (`*`, `?`, `**`, `[a-z]`); when given, a file must match one. */
  include?: readonly string[];
  /** Globs over file names; a file that matches one is left out. */
  exclude?: readonly string[];
}

/** Chunks to fetch and their total size. */
export interface ChunkDownload {
  /** Each needed chunk once, in order of first use. */
  chunks: ChunkInfo[];
  /** Sum of the chunks' `fileSize`, in decimal digits. */
  downloadSize: string;
  /**
   * False when a size is not known: the JSON encoding gives every chunk the
   * fixed size 1048576, and a chunk missing from the chunk list has none.
   */
  downloadSizeExact: boolean;
  /** GUIDs named by a part but absent from the chunk list. */
  unknownChunks: string[];
}

export interface DownloadPlan extends ChunkDownload {
  /** The selected files, in manifest order. */
  files: FileManifest[];
  /** Sum of the selected files' sizes. */
  installSize: number;
}

/** What differs between two records of one file. */
export type FileChange = "shaHash" | "fileSize" | "symlinkTarget" | "fileMetaFlags" | "installTags" | "mimeType";

export interface ChangedFile {
  filename: string;
  changes: FileChange[];
  old: FileManifest;
  new: FileManifest;
}

export interface ManifestDiff extends ChunkDownload {
  added: FileManifest[];
  removed: FileManifest[];
  changed: ChangedFile[];
  /** Files present in both with the same content, target, flags, tags and MIME type. */
  unchanged: number;
}

export type VerifyStatus =
  | "ok"
  | "missing"
  | "wrong-size"
  | "wrong-sha1"
  | "wrong-symlink-target"
  | "not-regular-file"
  | "not-symlink"
  | "refused"
  | "unreadable";

export interface VerifiedFile {
  filename: string;
  status: VerifyStatus;
  /** wrong-size */
  expectedSize?: number;
  actualSize?: number;
  /** wrong-sha1: 40 lower-case hexadecimal digits each. */
  expectedSha1?: string;
  actualSha1?: string;
  /** wrong-symlink-target */
  expectedTarget?: string;
  actualTarget?: string;
  /** refused: why the name was not looked up. */
  reason?: string;
  /** unreadable: the system's message. */
  error?: string;
}

export interface VerifyReport {
  /** Every selected file is intact. */
  ok: boolean;
  /** One record per selected file, in manifest order. */
  files: VerifiedFile[];
  counts: Record<VerifyStatus, number>;
  filesChecked: number;
  bytesChecked: number;
  /** The selection's tags and globs that select nothing in the manifest. */
  unmatched: UnmatchedSelection;
  /** With `extra`: names under the folder that the manifest does not hold at all (whatever the selection), sorted. */
  extra?: string[];
  /** With `extra`: folders under `dir` that could not be listed, and the system's message for each. */
  unlistedFolders?: UnlistedFolder[];
}

/** Tags that no file of the manifest carries, and globs that no name matches, each looked at alone. */
export interface UnmatchedSelection {
  tags: string[];
  include: string[];
  exclude: string[];
}

export interface UnlistedFolder {
  name: string;
  error: string;
}

export interface VerifyProgress {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
}

/**
 * What `verifyInstall` uses of an `AbortSignal` (the host's own class; only
 * its shape is declared here, so that no Node.js or DOM types are needed).
 */
export interface AbortSignalLike {
  readonly aborted: boolean;
  readonly reason: unknown;
  addEventListener(type: "abort", listener: () => void, options?: { once?: boolean }): void;
  removeEventListener(type: "abort", listener: () => void): void;
}

/** The files to check are chosen as for `planDownload` (`tags`, `include`, `exclude`). */
export interface VerifyOptions extends FileSelection {
  /**
   * Cancels the run within the read in progress; the Promise then rejects
   * with an AbortError (`name` "AbortError", `code` "ABORT_ERR", `cause` the
   * signal's reason) carrying `filesChecked` and `bytesChecked` so far.
   */
  signal?: AbortSignalLike;
  /** Called on the JavaScript thread, at most about ten times a second, and once at the end. */
  onProgress?: (progress: VerifyProgress) => void;
  /** Threads that read and hash; default: one per available processor. */
  concurrency?: number;
  /** Also list names under the folder that the manifest does not list. */
  extra?: boolean;
}

/**
 * Checks the files under `dir` against a manifest (a parse result, a view or
 * a manifest's path). Names that are absolute, have `..` segments or would
 * leave `dir` on any platform are refused, links are never followed, and
 * nothing is written. Rejects with a parse failure, an I/O error when `dir`
 * cannot be opened, or an AbortError.
 */
export declare function verifyInstall(
  manifest: Manifest | ManifestView | string,
  dir: string,
  options?: VerifyOptions,
): Promise<VerifyReport>;

/**
 * The files a selection installs, the chunks they need (each once) and the
 * download size. `manifest` is a parse result or a manifest's path (parsed as
 * `parseManifestSync` does). Throws a parse failure as it is (the given one,
 * or the path's), and a TypeError on an unknown option key.
 */
export declare function planDownload(manifest: Manifest | ManifestView | string, options?: FileSelection): DownloadPlan;

/**
 * Files added, removed and changed from `oldManifest` to `newManifest`, and
 * the chunks the new build's selected files need that the old build's
 * selected files do not use. Each manifest is a parse result or a path, as
 * for `planDownload`, and fails the same way.
 */
export declare function diffManifests(
  oldManifest: Manifest | ManifestView | string,
  newManifest: Manifest | ManifestView | string,
  options?: FileSelection,
): ManifestDiff;

/** Which build of the parser loaded: a native add-on, or the WebAssembly build. */
export interface LoadedBuild {
  /** `native` for a `.node` add-on, `wasm` for the WebAssembly build. */
  kind: "native" | "wasm";
  /** Where it came from: `own build`, a platform package's name, `WebAssembly build`, or the override variable's name. */
  what: string;
  /** The file that loaded. */
  file: string;
}

/** The build this package loaded. */
export declare const loadedBuild: LoadedBuild;
