// The head of a story-bible form: the working copy's name and, while dirty,
// Save; and the name field every form starts with.
import type { ReactNode } from "react";
import { useLayoutEffect, useRef } from "react";
import { takeTypedAhead } from "../shell/typedAhead";
import { TextField } from "./fields";

/** What every story-bible form gets of its page: the working copy and its editor. */
export type EntityFormProps<T> = {
  draft: T;
  image: ReactNode;
  dirty: boolean;
  justCreated: boolean;
  edit: (patch: Partial<T>) => void;
  save: () => Promise<boolean>;
};

export function FormHeader({
  name,
  dirty,
  save,
  children,
}: {
  name: string;
  dirty: boolean;
  save: () => Promise<boolean>;
  children?: ReactNode;
}) {
  return (
    <header className="entity-form__header">
      <h2>{name || "Untitled"}</h2>
      {children}
      {dirty && (
        <button type="button" className="button button--primary" onClick={() => void save()}>
          Save
        </button>
      )}
    </header>
  );
}

/** The working copy's name; a just-created entity's takes the focus with its text selected. */
export function NameField<T extends { id: string; name: string }>({
  draft,
  justCreated,
  edit,
  placeholder,
}: Pick<EntityFormProps<T>, "draft" | "justCreated" | "edit"> & { placeholder: string }) {
  const field = useRef<HTMLInputElement>(null);
  // Before the browser paints: a letter typed meanwhile finds the field focused.
  useLayoutEffect(() => {
    const input = field.current;
    if (!justCreated || !input) return;
    input.focus();
    // The given name is there to be typed over; the letters typed while it was made are
    // typed over it, and the caret stays after them.
    const typed = takeTypedAhead();
    if (typed) edit({ name: typed } as Partial<T>);
    else input.select();
  }, [justCreated, draft.id]);
  return (
    <TextField
      label="Name"
      inputRef={field}
      value={draft.name}
      placeholder={placeholder}
      onChange={(name) => edit({ name } as Partial<T>)}
    />
  );
}
