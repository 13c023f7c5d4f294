// The install tools' declarations, read through the package's own name.
import {
  diffManifests,
  parseManifestSync,
  planDownload,
  verifyInstall,
  type ChangedFile,
  type DownloadPlan,
  type FileChange,
  type Manifest,
  type ManifestDiff,
  type UnlistedFolder,
  type VerifiedFile,
  type VerifyProgress,
  type VerifyReport,
  type VerifyStatus,
} from "vorlen-manifests-parser";

declare const a: Manifest;
declare const b: Manifest;

const plan: DownloadPlan = planDownload(a, { tags: ["lang-de"], include: ["**/*.pak"], exclude: ["*.txt"] });
const exact: boolean = plan.downloadSizeExact;
const total: bigint = BigInt(plan.downloadSize) + BigInt(plan.installSize) + BigInt(plan.chunks.length);
console.log(exact, total, plan.files[0]?.filename, plan.unknownChunks.join());

const diff: ManifestDiff = diffManifests(a, b);
// A path stands for its parse result wherever a manifest is taken.
const fromPaths: ManifestDiff = diffManifests("old.manifest", b, { include: ["**/*.pak"] });
console.log(planDownload("x.manifest").installSize, fromPaths.unchanged);
for (const c of diff.changed) {
  const what: FileChange[] = c.changes;
  const row: ChangedFile = c;
  console.log(row.filename, what.join(), c.old.fileSize, c.new.shaHash);
}
console.log(diff.added.length + diff.removed.length + diff.unchanged, diff.downloadSize);

async function check(): Promise<void> {
  const controller = new AbortController();
  const report: VerifyReport = await verifyInstall("x.manifest", "/opt/game", {
    signal: controller.signal,
    concurrency: 4,
    tags: [],
    include: ["**/*.pak"],
    exclude: ["*.txt"],
    extra: true,
    onProgress: (p: VerifyProgress) => console.log(p.filesDone / p.filesTotal, p.bytesDone / p.bytesTotal),
  });
  const first: VerifiedFile | undefined = report.files[0];
  const status: VerifyStatus | undefined = first?.status;
  const missing: number = report.counts.missing + report.counts["wrong-sha1"];
  console.log(report.ok, status, missing, report.extra?.length, report.bytesChecked);
  const unmatched: string[] = [...report.unmatched.tags, ...report.unmatched.include, ...report.unmatched.exclude];
  const unlisted: UnlistedFolder | undefined = report.unlistedFolders?.[0];
  console.log(unmatched.join(), unlisted?.name, unlisted?.error);
  const parsed = parseManifestSync("x.manifest");
  if (!(parsed instanceof Error)) await verifyInstall(parsed, "/opt/game");
}
void check();

// ---- misuse that must not compile ------------------------------------------

// @ts-expect-error a manifest is a parse result or a path, not bytes
planDownload(new Uint8Array(0));
// @ts-expect-error the glob option is spelt include
planDownload(a, { glob: ["*.pak"] });
// @ts-expect-error tags are strings
planDownload(a, { tags: [1] });
// @ts-expect-error the download size is decimal text, not a number
const size: number = plan.downloadSize;
void size;
// @ts-expect-error a change names a property of the file record
const change: FileChange = "contents";
void change;
// @ts-expect-error verify returns a Promise
verifyInstall(a, "/opt").ok;
// @ts-expect-error the folder is required
void verifyInstall(a);
// @ts-expect-error the glob option is spelt include here too
void verifyInstall(a, "/opt", { glob: ["*.pak"] });
// @ts-expect-error concurrency is a number
void verifyInstall(a, "/opt", { concurrency: "4" });
// @ts-expect-error statuses are a closed set
const odd: VerifyStatus = "broken";
void odd;
