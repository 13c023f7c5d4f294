// The view's declarations, read through the package's own name.
import {
  ManifestView,
  diffManifests,
  openManifest,
  openManifestSync,
  planDownload,
  type ChunkInfo,
  type FileManifest,
  type Manifest,
  type ManifestParseError,
} from "vorlen-manifests-parser";

const opened: ManifestView | ManifestParseError = openManifestSync("big.manifest");
if (opened instanceof Error) throw opened;
const view: ManifestView = opened;
const count: number = view.fileCount + view.chunkCount;
const first: FileManifest | undefined = view.file(0);
const found: FileManifest | undefined = view.findFile("Bin/Skyharbor.exe");
const chunk: ChunkInfo | undefined = view.findChunk("b81e6d20-94af-4c37-8e05-1d7a6c39f2e8") ?? view.chunk(0);
for (const f of view.files({ tags: ["lang-de"], include: ["**/*.pak"] })) console.log(f.filename, f.fileSize);
const tree: Manifest = view.toObject();
console.log(count, first?.filename, found?.shaHash, chunk?.guid, tree.header.version, view.meta?.appName, view.indexOfFile("x"));
console.log(planDownload(view).installSize, diffManifests(view, tree).unchanged, ManifestView.isView(view));
view.close();
const closed: boolean = view.closed;
void openManifest(new Uint8Array(0)).then((v) => (v instanceof Error ? v.message : v.header.guid));
console.log(closed);
