// The life of one story-bible page: its list, the remembered selection, the
// working copy and its dirty and just-created flags.
import { useEffect, useRef, useState } from "react";
import { canonCommands } from "../shell/commands";
import { makeTypingAhead } from "../shell/typedAhead";
import { useProjectStore } from "../store/projectStore";

type Entity = { id: string; featured_image?: string };

type Config<T extends Entity> = {
  /** Local-storage key of the page's selection. */
  storageKey: string;
  list: T[];
  load: (projectId: string) => Promise<void>;
  add: (projectId: string) => Promise<T | null>;
  update: (projectId: string, id: string, draft: T) => Promise<boolean>;
  remove: (projectId: string, id: string) => Promise<void>;
};

const readSelection = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

const storeSelection = (key: string, id: string) => {
  try {
    localStorage.setItem(key, id);
  } catch {
    // The selection is then kept for this visit only.
  }
};

export function useEntityEditor<T extends Entity>(config: Config<T>) {
  const { storageKey, list } = config;
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const [selectedId, setSelectedId] = useState<string | null>(() => readSelection(storageKey));
  const [draft, setDraft] = useState<T | null>(null);
  const [dirty, setDirty] = useState(false);
  // Read by the list's follower: an edit made in the same commit (the letters a
  // new entity's name field takes as it is focused) is not yet in `dirty` there.
  const dirtyNow = useRef(dirty);
  dirtyNow.current = dirty;
  const [justCreated, setJustCreated] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [baseDir, setBaseDir] = useState<string | null>(null);
  // An entity made by "+ New …" and never saved: left behind (another chosen,
  // the page closed), it is removed again, so a ghost never joins the list.
  const unsaved = useRef<{ projectId: string; id: string } | null>(null);
  const removeRef = useRef(config.remove);
  removeRef.current = config.remove;
  const dropUnsaved = (keep?: string) => {
    const made = unsaved.current;
    if (!made || made.id === keep) return;
    unsaved.current = null;
    void removeRef.current(made.projectId, made.id).catch(() => undefined);
  };
  useEffect(() => () => dropUnsaved(), []);

  useEffect(() => {
    if (!projectId) return;
    let live = true;
    void config.load(projectId).then(() => live && setLoaded(true));
    // Without the working directory the pages just show no images.
    canonCommands.getProjectBaseDir(projectId).then(
      (dir) => live && setBaseDir(dir),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  // A clean page follows the list, so changes made elsewhere show; a gone entity drops the selection.
  useEffect(() => {
    if (!loaded || selectedId === null) return;
    const listed = list.find((e) => e.id === selectedId);
    if (!listed) {
      setSelectedId(null);
      setDraft(null);
      setDirty(false);
    } else if (!dirtyNow.current || draft === null) {
      setDraft({ ...listed });
    }
  }, [list, loaded, selectedId]);

  const select = (id: string) => {
    dropUnsaved(id);
    const listed = list.find((e) => e.id === id);
    setSelectedId(id);
    setDraft(listed ? { ...listed } : null);
    setDirty(false);
    setJustCreated(false);
    storeSelection(storageKey, id);
  };

  const edit = (patch: Partial<T>) => {
    setDraft((d) => (d ? { ...d, ...patch } : d));
    setDirty(true);
    dirtyNow.current = true;
  };

  const save = async (): Promise<boolean> => {
    if (!projectId || !draft) return false;
    const ok = await config.update(projectId, draft.id, draft);
    if (ok) setDirty(false);
    if (ok && unsaved.current?.id === draft.id) unsaved.current = null;
    return ok;
  };

  // The upload or removal has already changed the stored record: the working
  // copy follows without becoming dirty, and the list is read again.
  const setImage = (path: string) => {
    unsaved.current = null;
    setDraft((d) => (d ? { ...d, featured_image: path } : d));
    if (projectId) void config.load(projectId);
  };

  const discard = () => {
    const listed = list.find((e) => e.id === selectedId);
    setDraft(listed ? { ...listed } : null);
    setDirty(false);
  };

  // Letters typed while the entity is made are its name: its name field takes them.
  const add = () =>
    makeTypingAhead(async () => {
      if (!projectId) return false;
      dropUnsaved();
      const made = await config.add(projectId);
      if (!made) return false;
      unsaved.current = { projectId, id: made.id };
      setSelectedId(made.id);
      setDraft({ ...made });
      setDirty(false);
      setJustCreated(true);
      storeSelection(storageKey, made.id);
      return true;
    });

  const remove = async (id: string) => {
    if (!projectId) return;
    if (unsaved.current?.id === id) unsaved.current = null;
    await config.remove(projectId, id);
    if (id === selectedId) {
      setSelectedId(null);
      setDraft(null);
      setDirty(false);
    }
  };

  return {
    projectId,
    selectedId,
    draft,
    dirty,
    justCreated,
    baseDir,
    select,
    edit,
    save,
    discard,
    setImage,
    add,
    remove,
  };
}
