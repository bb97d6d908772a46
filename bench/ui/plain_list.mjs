// The characters bench's peer: a list as a careful React page writes it, every
// row keyed and memoised, the filtered list memoised on the query, in the same
// React the interface uses. Bundled by bible_bench.mjs into one script.
import { Fragment, createElement as h, memo, useCallback, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";

const Row = memo(function Row({ id, name, role, selected, onSelect }) {
  return h(
    "li",
    { className: selected ? "selected" : undefined },
    h("button", { type: "button", onClick: () => onSelect(id) }, name),
    " ",
    h("span", null, role),
  );
});

function PlainList({ people }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(null);
  const select = useCallback((id) => setSelected(id), []);
  const shown = useMemo(() => {
    const needle = query.trim().toLowerCase();
    if (needle === "") return people;
    return people.filter((p) => p.name.toLowerCase().includes(needle) || p.role.includes(needle));
  }, [people, query]);
  return h(
    Fragment,
    null,
    h("input", { id: "q", value: query, onChange: (e) => setQuery(e.target.value) }),
    h(
      "ul",
      { id: "l", style: { height: "700px", overflow: "auto" } },
      shown.map((p) =>
        h(Row, { key: p.id, id: p.id, name: p.name, role: p.role, selected: p.id === selected, onSelect: select }),
      ),
    ),
  );
}

export function mount(count) {
  const people = Array.from({ length: count }, (_, i) => ({ id: `c${i}`, name: `Member ${i}`, role: "supporting" }));
  createRoot(document.getElementById("root")).render(h(PlainList, { people }));
}
