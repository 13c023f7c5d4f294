// The declarations with nothing but the language's own library: no Node.js
// types and no DOM, so no AbortSignal, Buffer or console of the host's.
import { verifyInstall, planDownload, type AbortSignalLike, type Manifest } from "vorlen-manifests-parser";

declare const m: Manifest;
const listeners: Array<() => void> = [];
const signal: AbortSignalLike = {
  aborted: false,
  reason: undefined,
  addEventListener: (_type, listener) => void listeners.push(listener),
  removeEventListener: () => {},
};
export const report = verifyInstall(m, "/opt/game", { signal, concurrency: 2 });
export const plan: string = planDownload(m).downloadSize;
