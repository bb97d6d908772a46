// Tells the writer, once, in the window that opened the project, where texts
// that could not go into the project were kept: proposed texts of a batch that
// was interrupted, and a working folder that held work the project file lacked.
import { NoticeDialog } from "../shell/NoticeDialog";
import { countOf, nounFor } from "../shell/plural";
import { useProjectStore } from "./projectStore";
import type { OpeningNotes } from "./types";

/** The sentences shown for one opening's notes. */
export function openingSentences(notes: OpeningNotes): string[] {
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
    out.push(
      "This computer held work the project file lacks: the file was changed elsewhere, or an older copy of it " +
        `was put back. The project opened as the file has it; your work was kept at ${notes.kept_aside}.`,
    );
  }
  return out;
}

export function OpeningNotice() {
  const notes = useProjectStore((s) => s.openingNotes);
  const dismiss = useProjectStore((s) => s.dismissOpeningNotes);
  if (!notes) return null;
  return <NoticeDialog title="Texts Kept Aside" sentences={openingSentences(notes)} onClose={dismiss} />;
}
