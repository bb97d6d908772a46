// The in-page open and save dialog of the browser host: it browses folders on
// the core's machine and shows only the files the filters allow.
import { type FormEvent, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDialog } from "../shell/focus/useDialog";
import { Icon } from "../shell/Icon";
import type { FileFilter } from "./dialogRequests";
import { type DirListing, readDir } from "./dialogs";
import "./platform.css";

type Props = {
  mode: "open" | "save";
  title?: string;
  filters: FileFilter[];
  defaultPath?: string;
  onDone: (path: string | null) => void;
};

const SEPARATOR = "/";

function join(folder: string, name: string): string {
  return folder.endsWith(SEPARATOR) ? folder + name : folder + SEPARATOR + name;
}

function splitDefault(path: string | undefined): { folder: string | null; name: string } {
  if (!path) return { folder: null, name: "" };
  const cut = path.lastIndexOf(SEPARATOR);
  if (cut < 0) return { folder: null, name: path };
  return { folder: path.slice(0, cut) || SEPARATOR, name: path.slice(cut + 1) };
}

/**
 * What an empty list says: a folder that holds only files the filters hide
 * names the kind it looks for ("No PDF files here"), a bare one is empty.
 */
export function emptyFolderText(filters: FileFilter[], hiddenFiles: number): string {
  const kinds = filters.map((f) => f.name.replace(/ Document$/, "")).filter((n) => n !== "");
  if (hiddenFiles === 0 || kinds.length === 0) return "This folder is empty.";
  return `No ${kinds.join(" or ")} files here`;
}

export function FileDialog({ mode, title, filters, defaultPath, onDone }: Props) {
  const initial = useMemo(() => splitDefault(defaultPath), [defaultPath]);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [name, setName] = useState(initial.name);
  const [confirmReplace, setConfirmReplace] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const dialog = useDialog<HTMLFormElement>({ onEscape: () => onDone(null) });

  const extensions = useMemo(
    () => filters.flatMap((f) => f.extensions).map((e) => e.toLowerCase()),
    [filters],
  );
  const allowed = useCallback(
    (file: string) =>
      extensions.length === 0 ||
      extensions.includes("*") ||
      extensions.some((e) => file.toLowerCase().endsWith(`.${e}`)),
    [extensions],
  );

  const loaded = useRef(false);
  const browse = useCallback(async (path: string | null): Promise<void> => {
    try {
      const next = await readDir(path);
      next.entries.sort((a, b) =>
        a.isDirectory === b.isDirectory ? a.name.localeCompare(b.name) : a.isDirectory ? -1 : 1,
      );
      loaded.current = true;
      setListing(next);
      setSelected(null);
      setError(null);
    } catch (failure) {
      setError(typeof failure === "string" ? failure : "This folder cannot be read.");
      // A proposed folder that cannot be read falls back to the home folder.
      if (path !== null && !loaded.current) return browse(null);
    }
  }, []);

  useEffect(() => {
    void browse(initial.folder);
  }, [browse, initial.folder]);

  useEffect(() => {
    if (mode === "save") nameField.current?.select();
    else list.current?.querySelector("button")?.focus();
  }, [mode]);

  const visible = (listing?.entries ?? []).filter(
    (e) => !e.name.startsWith(".") && (e.isDirectory || allowed(e.name)),
  );
  const hiddenFiles = (listing?.entries ?? []).filter(
    (e) => !e.isDirectory && !e.name.startsWith(".") && !allowed(e.name),
  ).length;
  const fileNames = new Set((listing?.entries ?? []).filter((e) => !e.isDirectory).map((e) => e.name));

  const withExtension = (file: string) => {
    const first = extensions.find((e) => e !== "*");
    return first && !allowed(file) ? `${file}.${first}` : file;
  };

  // Enter pressed before the folder is listed is not lost: it is carried out once the listing arrives.
  const submitWhenListed = useRef(false);
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!listing) {
      submitWhenListed.current = true;
      return;
    }
    if (mode === "open") {
      if (selected) onDone(join(listing.path, selected));
      return;
    }
    const file = withExtension(name.trim());
    if (!file || file.includes(SEPARATOR)) return;
    if (fileNames.has(file) && !confirmReplace) {
      setConfirmReplace(true);
      return;
    }
    onDone(join(listing.path, file));
  };

  useEffect(() => {
    if (!listing || !submitWhenListed.current) return;
    submitWhenListed.current = false;
    submit();
  });

  const heading = title ?? (mode === "open" ? "Open" : "Save");
  const canSubmit = mode === "open" ? selected !== null : name.trim() !== "";

  return (
    <div className="overlay">
      <form
        ref={dialog}
        className="dialog file-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="file-dialog-title"
        onSubmit={submit}
      >
        <h2 id="file-dialog-title" className="dialog__title">
          {heading}
        </h2>
        <div className="file-dialog__location">
          <button
            type="button"
            className="button button--small"
            disabled={!listing?.parent}
            onClick={() => listing?.parent && void browse(listing.parent)}
            aria-label="Up one folder"
          >
            ↑
          </button>
          <span className="file-dialog__path" title={listing?.path}>
            <bdi dir="ltr">{listing?.path ?? "…"}</bdi>
          </span>
        </div>
        {error && (
          <p className="file-dialog__error" role="alert">
            {error}
          </p>
        )}
        {/* A list of buttons: the chosen file is the pressed one. */}
        <ul className="file-dialog__list" aria-label="Files" ref={list}>
          {visible.map((entry) => (
            <li key={entry.name}>
              <button
                type="button"
                className={`file-dialog__entry${entry.isDirectory ? " file-dialog__entry--folder" : ""}`}
                aria-pressed={entry.isDirectory ? undefined : selected === entry.name}
                onClick={() => {
                  if (entry.isDirectory) return void browse(join(listing!.path, entry.name));
                  setSelected(entry.name);
                  if (mode === "save") setName(entry.name);
                }}
                onDoubleClick={() => {
                  if (!entry.isDirectory && mode === "open") onDone(join(listing!.path, entry.name));
                }}
              >
                <Icon name={entry.isDirectory ? "folder" : "file"} size={16} />
                {entry.name}
              </button>
            </li>
          ))}
          {listing && visible.length === 0 && (
            <li className="file-dialog__empty">{emptyFolderText(filters, hiddenFiles)}</li>
          )}
        </ul>
        {mode === "save" && (
          <label className="field">
            <span className="field__label">File name</span>
            <input
              ref={nameField}
              className="input"
              value={name}
              aria-label="File name"
              onChange={(e) => {
                setName(e.target.value);
                setConfirmReplace(false);
              }}
            />
          </label>
        )}
        {filters.length > 0 && (
          <p className="file-dialog__filter">
            {filters.map((f) => `${f.name} (${f.extensions.map((e) => `.${e}`).join(", ")})`).join(" · ")}
          </p>
        )}
        {confirmReplace && (
          <p className="file-dialog__warning" role="alert">
            A file with this name already exists. Choose Save again to replace it.
          </p>
        )}
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={() => onDone(null)}>
            Cancel
          </button>
          <button type="submit" className="button button--primary" disabled={!canSubmit}>
            {mode === "open" ? "Open" : "Save"}
          </button>
        </div>
      </form>
    </div>
  );
}
