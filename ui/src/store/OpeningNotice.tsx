// Tells the writer, once, in the window that opened the project, where texts
// that could not go into the project were kept: proposed texts of a batch that
// was interrupted, and work of this computer's that the project file lacked,
// named scene by scene and row by row, with the way to compare and restore it.
import { useEffect } from "react";
import { NoticeDialog } from "../shell/NoticeDialog";
import { countOf, nounFor } from "../shell/plural";
import { useKeptAsideStore } from "./keptAsideStore";
import { keptAmount, whatLines } from "./keptAsideText";
import { useProjectStore } from "./projectStore";
import type { KeptAside, KeptReason, OpeningNotes } from "./types";

// What happened to the file, and what the project now has.
const CAUSES: Partial<Record<KeptReason, string>> = {
  reload: "You chose Reload: the project now has the file's version.",
  older_copy: "An older copy of the project file was put back; the project opened as that copy has it.",
  changed_elsewhere:
    "The project file was changed on another computer; the project opened as the file has it.",
};
const UNKNOWN_CAUSE =
  "This computer held work the project file lacks: the file was changed elsewhere, or an older copy of it " +
  "was put back. The project opened as the file has it.";

const WHERE_KEPT = "It is listed under Kept-Aside Work on the welcome page.";

/** The sentences shown for one opening's notes; `kept` is the entry the kept work became, when known. */
export function openingSentences(notes: OpeningNotes, kept?: KeptAside): string[] {
  const out: string[] = [];
  if (notes.set_aside) {
    const { count, folder } = notes.set_aside;
    const texts = countOf(count, "text");
    out.push(
      `A change to your manuscript was interrupted before it was stored. ${texts} it would have written ` +
        `${nounFor(count, "was", "were")} set aside in ${folder}; ${nounFor(count, "it is", "they are")} ` +
        "not part of your manuscript or the project file.",
    );
  }
  if (notes.kept_aside) {
    const reason = notes.kept_aside_reason ?? kept?.reason;
    out.push((reason && CAUSES[reason]) ?? UNKNOWN_CAUSE);
    const named = kept ? whatLines(kept) : [];
    const what = named.length
      ? named.join("; ")
      : notes.kept_aside_summary
        ? keptAmount(notes.kept_aside_summary)
        : "";
    // Named as the writer finds it again: the welcome page's list, not the folder.
    out.push(
      what
        ? `Your work it lacks was kept aside: ${what}. ${WHERE_KEPT}`
        : `Your work it lacks was kept aside. ${WHERE_KEPT}`,
    );
  }
  return out;
}

export function OpeningNotice() {
  const notes = useProjectStore((s) => s.openingNotes);
  const dismiss = useProjectStore((s) => s.dismissOpeningNotes);
  const folder = notes?.kept_aside;
  const kept = useKeptAsideStore((s) => (folder ? s.entries.find((e) => e.folder === folder) : undefined));
  useEffect(() => {
    if (folder) void useKeptAsideStore.getState().load();
  }, [folder]);
  if (!notes) return null;
  return (
    <NoticeDialog
      title={notes.kept_aside ? "Work Kept Aside" : "Texts Kept Aside"}
      sentences={openingSentences(notes, kept)}
      onClose={dismiss}
      action={
        folder && kept
          ? { label: "Show Kept Work", run: () => void useKeptAsideStore.getState().view(folder) }
          : undefined
      }
    />
  );
}
