// The head of a story-bible form: the working copy's name and, while dirty, Save.
import type { ReactNode } from "react";
import { useEffect, useRef } from "react";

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

/** The name field of a just-created entity takes the focus with its text selected. */
export function useCreatedFocus(justCreated: boolean, id: string) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!justCreated) return;
    field.current?.focus();
    field.current?.select();
  }, [justCreated, id]);
  return field;
}
