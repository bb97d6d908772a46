// The update check: the shell's updater first, then the latest-release
// document as a fallback that can only point to the website.
import { create } from "zustand";
import { Channel, invoke } from "../../platform";
import { compareVersions } from "./version";

// Configuration of the maker's web service; empty means no fallback check.
export const LATEST_RELEASE_URL = "";
export const DOWNLOAD_PAGE_URL = "https://tolvan.app/download";
export const NO_UPDATE_TOAST_MS = 6000;

type Update = { version: string; date?: string | null; body?: string | null; rid?: number };
/** The host's answer when this build has no update feed: nothing was looked up. */
type Unchecked = { unchecked: true };
type DownloadEvent = {
  type: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
};

type UpdateFields = {
  updateAvailable: boolean;
  updateVersion: string | null;
  updateNotes: string | null;
  updateDate: string | null;
  downloadProgress: number;
  downloadTotal: number;
  downloadState: "idle" | "checking" | "downloading" | "ready" | "error";
  manualOnly: boolean;
  /** This build checks for no updates. */
  unchecked: boolean;
  error: string | null;
  lastChecked: number | null;
  showToast: boolean;
  showModal: boolean;
};

type UpdateState = UpdateFields & {
  checkForUpdates: (options?: { silent?: boolean }) => Promise<void>;
  downloadAndInstall: () => Promise<void>;
  restartApp: () => Promise<void>;
  dismissToast: () => void;
  openModal: () => void;
  closeModal: () => void;
  reset: () => void;
};

const START: UpdateFields = {
  updateAvailable: false,
  updateVersion: null,
  updateNotes: null,
  updateDate: null,
  downloadProgress: 0,
  downloadTotal: 0,
  downloadState: "idle",
  manualOnly: false,
  unchecked: false,
  error: null,
  lastChecked: null,
  showToast: false,
  showModal: false,
};

let kept: Update | null = null;
const text = (f: unknown) =>
  typeof f === "string" ? f : ((f as { message?: string })?.message ?? String(f));

async function newerFromWebsite(): Promise<string | null> {
  if (!LATEST_RELEASE_URL) return null;
  try {
    const current = await invoke<string>("get_app_version");
    const response = await fetch(LATEST_RELEASE_URL);
    if (!response.ok) return null;
    const latest = ((await response.json()) as { version?: unknown }).version;
    return typeof latest === "string" && compareVersions(current, latest) < 0 ? latest : null;
  } catch {
    return null;
  }
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  ...START,
  checkForUpdates: async ({ silent = true } = {}) => {
    // The outcome of a check that found nothing, shown for a while.
    const showBriefly = () => {
      set({ showToast: true });
      setTimeout(() => {
        if (!get().updateAvailable) set({ showToast: false });
      }, NO_UPDATE_TOAST_MS);
    };
    set({ downloadState: "checking", error: null });
    let update: Update | null;
    try {
      const answer = await invoke<Update | Unchecked | null>("plugin:updater|check");
      if (answer && "unchecked" in answer) {
        set({ downloadState: "idle", updateAvailable: false, unchecked: true });
        if (!silent) showBriefly();
        return;
      }
      update = answer;
      set({ lastChecked: Date.now() });
    } catch (failure) {
      console.error("Update check failed:", failure);
      set({ downloadState: "error", error: text(failure) });
      return;
    }
    if (update) {
      kept = update;
      set({
        updateAvailable: true,
        updateVersion: update.version,
        updateNotes: update.body ?? null,
        updateDate: update.date ?? null,
        downloadState: "idle",
        showToast: true,
      });
      return;
    }
    const latest = await newerFromWebsite();
    if (latest) {
      set({
        updateAvailable: true,
        updateVersion: latest,
        manualOnly: true,
        downloadState: "idle",
        showToast: true,
      });
      return;
    }
    set({ downloadState: "idle", updateAvailable: false });
    if (!silent) showBriefly();
  },
  downloadAndInstall: async () => {
    if (!kept) return;
    set({ downloadState: "downloading", downloadProgress: 0, downloadTotal: 0, error: null });
    try {
      const onEvent = new Channel<DownloadEvent>();
      onEvent.onmessage = (e) => {
        if (e.type === "Started") set({ downloadTotal: e.data?.contentLength ?? 0 });
        if (e.type === "Progress")
          set((s) => ({ downloadProgress: s.downloadProgress + (e.data?.chunkLength ?? 0) }));
        if (e.type === "Finished") set({ downloadState: "ready" });
      };
      await invoke("plugin:updater|download_and_install", { rid: kept.rid ?? null, onEvent });
      set({ downloadState: "ready" });
    } catch (failure) {
      console.error("Update download failed:", failure);
      set({ downloadState: "error", error: text(failure) });
    }
  },
  restartApp: async () => {
    await invoke("plugin:process|restart").catch((e) => console.error("Restart failed:", e));
  },
  dismissToast: () => set({ showToast: false }),
  openModal: () => set({ showModal: true, showToast: false }),
  closeModal: () => set({ showModal: false }),
  reset: () => {
    kept = null;
    set(START);
  },
}));
