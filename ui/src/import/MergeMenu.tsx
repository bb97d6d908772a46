// "Merge into…": the other entities of the list, sorted and searchable.
import { useEffect, useRef, useState } from "react";
import { mergeTargets } from "./reviewRules";

type Props = { entities: { name: string }[]; own: number; onChoose: (into: number) => void };

export function MergeMenu({ entities, own, onChoose }: Props) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    field.current?.focus();
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) {
        setOpen(false);
        setSearch("");
      }
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const targets = open ? mergeTargets(entities, own, search) : [];
  return (
    <div className="import-merge" ref={box}>
      <button
        type="button"
        className="button button--small"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        Merge into…
      </button>
      {open && (
        <div className="import-merge__menu">
          <input
            ref={field}
            className="input input--small"
            placeholder="Search…"
            aria-label="Search…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <ul className="import-merge__list" role="listbox" aria-label="Merge into">
            {targets.length === 0 ? (
              <li className="import-merge__empty">No matches</li>
            ) : (
              targets.map(({ entity, index }) => (
                <li key={index} role="option" aria-selected={false}>
                  <button
                    type="button"
                    className="import-merge__option"
                    onClick={() => {
                      setOpen(false);
                      setSearch("");
                      onChoose(index);
                    }}
                  >
                    {entity.name}
                  </button>
                </li>
              ))
            )}
          </ul>
        </div>
      )}
    </div>
  );
}
