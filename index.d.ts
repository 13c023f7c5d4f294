// Type declarations for vorlen-manifests-parser.
//
// Every result is a tree of plain objects and arrays. Optional properties are
// left out of the object when absent (never null), so `"meta" in m` is the
// test for presence. 64-bit chunk quantities arrive as text; a file's size
// is a number (exact up to 2^53).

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

/** A parsed manifest. `meta` is absent when the metadata section was damaged. */
export interface Manifest {
  header: ManifestHeader;
  meta?: ManifestMeta;
  chunkList?: ChunkDataList;
  fileList?: FileManifestList;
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
