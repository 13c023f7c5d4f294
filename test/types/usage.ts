// Compiled with `tsc -p test/types` (no emit) through the package's own name, so
// the exports map's "require" types are what it sees: every property of the
// result is read with its declared type, and each misuse below must stay an error.
import {
  parseManifestAsync,
  parseManifestBuffer,
  parseManifestSync,
  type ChunkDataList,
  type ChunkInfo,
  type ChunkPart,
  type FileManifest,
  type FileManifestList,
  type Manifest,
  type ManifestBindingError,
  type ManifestHeader,
  type ManifestMeta,
  type ManifestParseError,
} from "vorlen-manifests-parser";

declare const bytes: Uint8Array;

function useHeader(h: ManifestHeader): number {
  const sha: string = h.sha1Hash;
  const guid: string = h.guid;
  return (
    h.headerSize +
    h.dataSizeUncompressed +
    h.dataSizeCompressed +
    h.storedAs +
    h.version +
    h.rollingHash +
    h.hashType +
    sha.length +
    guid.length
  );
}

function useMeta(m: ManifestMeta): string {
  const ids: string[] = m.prereqIds;
  const fileData: boolean = m.isFileData;
  const numbers: number = m.dataSize + m.dataVersion + m.featureLevel + m.appId;
  // buildId is optional: it has to be narrowed before use as a string.
  const buildId: string = m.buildId ?? "(none)";
  return [
    m.appName,
    m.buildVersion,
    m.launchExe,
    m.launchCommand,
    ...ids,
    m.prereqName,
    m.prereqPath,
    m.prereqArgs,
    buildId,
    String(fileData),
    String(numbers),
  ].join(" ");
}

function useChunk(c: ChunkInfo): bigint {
  const texts: string = c.guid + c.hash + c.shaHash;
  const numbers: number = c.group + c.windowSize;
  return BigInt(c.fileSize) + BigInt(texts.length + numbers);
}

function useChunkList(list: ChunkDataList): bigint {
  let total = BigInt(list.dataSize + list.dataVersion + list.count);
  for (const chunk of list.elements) total += useChunk(chunk);
  for (const [guid, index] of Object.entries(list.chunkLookup)) {
    const entry: ChunkInfo | undefined = list.elements[index];
    if (entry !== undefined && entry.guid === guid) total += 1n;
  }
  const looked: number | undefined = list.chunkLookup["00000000-0000-0000-0000-000000000000"];
  return total + BigInt(looked ?? 0);
}

function usePart(p: ChunkPart): number {
  const parent: string = p.parentGuid;
  const chunkSize: string | undefined = p.chunk?.fileSize;
  return p.dataSize + p.offset + p.size + parent.length + (chunkSize?.length ?? 0);
}

function useFile(f: FileManifest): number {
  const tags: string[] = f.installTags;
  const parts: ChunkPart[] = f.chunkParts;
  const texts: string = f.filename + f.symlinkTarget + f.shaHash + f.mimeType + tags.join(",");
  return f.fileMetaFlags + f.fileSize + texts.length + parts.reduce((n, p) => n + usePart(p), 0);
}

function useFileList(list: FileManifestList): number {
  const files: FileManifest[] = list.fileManifestList;
  return list.dataSize + list.dataVersion + list.count + files.reduce((n, f) => n + useFile(f), 0);
}

function useManifest(m: Manifest): string {
  const header = useHeader(m.header);
  const meta = m.meta ? useMeta(m.meta) : "";
  // Both lists are always there, on either route.
  const chunks = useChunkList(m.chunkList);
  const files = useFileList(m.fileList);
  return `${header} ${meta} ${chunks} ${files}`;
}

// A result narrows by `instanceof Error`.
const sync = parseManifestSync("examples/sample.manifest");
if (sync instanceof Error) {
  const code: "GenericFailure" = sync.code;
  const message: string = sync.message;
  console.log(code, message);
} else {
  console.log(useManifest(sync));
}

const fromBytes: Manifest | ManifestParseError = parseManifestBuffer(bytes);
if (!(fromBytes instanceof Error)) console.log(fromBytes.header.version);

async function asyncUse(): Promise<void> {
  const result = await parseManifestAsync("examples/sample.manifest");
  if (result instanceof Error) return;
  console.log(useManifest(result));
}
void asyncUse();

try {
  parseManifestSync("x");
} catch (err) {
  const thrown = err as ManifestBindingError;
  const code: string = thrown.code;
  console.log(code);
}

// ---- misuse that must not compile ------------------------------------------

// @ts-expect-error the path is a string
parseManifestSync(42);
// @ts-expect-error one argument is required
parseManifestSync();
// @ts-expect-error the buffer function takes bytes, not a path
parseManifestBuffer("examples/sample.manifest");
// @ts-expect-error the async function returns a Promise, not the manifest
parseManifestAsync("x").header;
// @ts-expect-error an un-narrowed result may be an Error without a header
sync.header;
// @ts-expect-error a parse error's code is exactly "GenericFailure"
const wrongCode: ManifestParseError = Object.assign(new Error("x"), { code: "InvalidArg" as const });
void wrongCode;

declare const manifest: Manifest;
// @ts-expect-error meta may be absent
manifest.meta.appName;
// @ts-expect-error a chunk's file size is text
const chunkSize: number = manifest.chunkList.elements[0]!.fileSize;
void chunkSize;
// @ts-expect-error a file's size is a number
const fileSize: string = manifest.fileList.fileManifestList[0]!.fileSize;
void fileSize;
// @ts-expect-error buildId is optional, so not a plain string
const buildId: string = manifest.meta!.buildId;
void buildId;
// @ts-expect-error a part's chunk is optional
manifest.fileList.fileManifestList[0]!.chunkParts[0]!.chunk.guid;
// @ts-expect-error chunkLookup maps to indices, not chunk objects
const lookedUp: ChunkInfo | undefined = manifest.chunkList.chunkLookup["g"];
void lookedUp;
// @ts-expect-error absent optional values are left out, never null
const withNull: Manifest = { ...manifest, meta: null };
void withNull;
// @ts-expect-error the lists are never left out
const withoutLists: Manifest = { header: manifest.header };
void withoutLists;
// @ts-expect-error isFileData is a boolean
const fileData: number = manifest.meta!.isFileData;
void fileData;
