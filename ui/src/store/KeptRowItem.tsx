// One kept row of the story bible. A row the project lacks is added back
// whole; a row the project holds otherwise opens field by field, each field's
// kept value taken back on its own, so no second copy of the row is made.
import { type RefObject, useRef } from "react";
import { rowKey, type KeptView, useKeptAsideStore } from "./keptAsideStore";
import { rowNoun } from "./keptAsideText";
import type { KeptField, KeptRow } from "./types";

const shownValue = (value: KeptField["kept"]) =>
  value === null || value === "" ? <span className="kept-field__empty">(empty)</span> : String(value);

type FieldTableProps = { row: KeptRow; view: KeptView; back: RefObject<HTMLButtonElement | null> };

function FieldTable({ row, view, back }: FieldTableProps) {
  const fields = view.rowFields[rowKey(row)];
  if (fields === undefined) return null;
  if (fields === null) return <p className="kept-scene__note">Loading the fields…</p>;
  if (!fields.in_project) return <p className="kept-scene__note">The project no longer has this entry.</p>;
  // The taken field leaves the table: the focus goes back to the row's button.
  const take = async (field: KeptField) => {
    await useKeptAsideStore.getState().takeKeptValue(row, field);
    back.current?.focus();
  };
  if (fields.fields.length === 0)
    return <p className="kept-scene__note">Every field now matches the kept version.</p>;
  const name = row.name || "Unnamed";
  return (
    <table className="kept-fields">
      <caption className="kept-fields__caption">Fields of {name} that differ</caption>
      <thead>
        <tr>
          <th scope="col">Field</th>
          <th scope="col">Kept value</th>
          <th scope="col">Current value</th>
          <td />
        </tr>
      </thead>
      <tbody>
        {fields.fields.map((field) => (
          <tr key={field.field}>
            <th scope="row">{field.label}</th>
            <td className="kept-fields__value">{shownValue(field.kept)}</td>
            <td className="kept-fields__value">{shownValue(field.current)}</td>
            <td>
              <button
                type="button"
                className="button button--small"
                aria-label={`Use kept value of ${field.label}`}
                onClick={() => void take(field)}
              >
                Use Kept Value
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function KeptRowItem({ row, view }: { row: KeptRow; view: KeptView }) {
  const noun = row.label ?? rowNoun(row.kind);
  const name = row.name || "Unnamed";
  const store = useKeptAsideStore.getState();
  const different = row.state === "different";
  const fields = view.rowFields[rowKey(row)];
  const open = fields !== undefined;
  const added = view.addedBack.includes(rowKey(row));
  const back = useRef<HTMLButtonElement>(null);
  // A row held otherwise is compared field by field, unless the project has since lost it.
  const compare = different && fields?.in_project !== false;
  return (
    <li className="kept-rows__row">
      <div className="kept-rows__line">
        <span className="kept-rows__name">
          <span className="kept-rows__kind">{noun}</span> {name}
          {different && <span className="kept-rows__state"> · differs from the project's</span>}
        </span>
        {view.projectOpen &&
          (compare ? (
            <button
              ref={back}
              type="button"
              className="button button--small"
              aria-expanded={open}
              aria-label={`Compare fields of ${noun} ${name}`}
              onClick={() => void store.compareRow(row)}
            >
              Compare Fields
            </button>
          ) : (
            <button
              type="button"
              className="button button--small"
              disabled={added}
              aria-label={added ? undefined : `Add back ${noun} ${name}`}
              onClick={() => void store.addBack(row)}
            >
              {added ? "Added Back" : "Add Back"}
            </button>
          ))}
      </div>
      {view.projectOpen && different && <FieldTable row={row} view={view} back={back} />}
    </li>
  );
}
