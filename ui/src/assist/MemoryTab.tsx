// The settings page's Memory tab: the open project's memories, added, edited
// and deleted by hand, with the limit the automatic writers keep in view.
import { useEffect, useState } from "react";
import { Choice } from "../shell/widgets/Choice";
import { useProjectStore } from "../store/projectStore";
import type { ProjectMemory } from "./assistCommands";
import { useMemoryStore } from "./memoryStore";
import "./assist.css";

export const MEMORY_LIMIT = 20;
export const MEMORY_HINT_AT = 15;

export const CATEGORIES: Array<[string, string]> = [
  ["decision", "Decision"],
  ["definition", "Definition"],
  ["constraint", "Constraint"],
  ["note", "Note"],
];
const labelOf = (category: string) => CATEGORIES.find(([id]) => id === category)?.[1] ?? category;

function CategoryChoice({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return <Choice label="Category" value={value} options={CATEGORIES} onChange={onChange} />;
}

export function MemoryLimitNotice({ count }: { count: number }) {
  if (count >= MEMORY_LIMIT)
    return (
      <p className="memory-notice memory-notice--warning" role="alert">
        <span aria-hidden="true">⚠</span>
        {` Memory limit reached (${count}/${MEMORY_LIMIT}). Auto-extraction is paused. Remove some memories to resume.`}
      </p>
    );
  if (count >= MEMORY_HINT_AT)
    return (
      <p className="memory-notice">
        {`${count}/${MEMORY_LIMIT} memories used. Consider reviewing for outdated entries.`}
      </p>
    );
  return null;
}

export function MemoryTab() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const memories = useMemoryStore((s) => s.memories);
  const loading = useMemoryStore((s) => s.loading);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editCategory, setEditCategory] = useState("");
  const [editContent, setEditContent] = useState("");
  const [adding, setAdding] = useState(false);
  const [newCategory, setNewCategory] = useState("decision");
  const [newContent, setNewContent] = useState("");

  useEffect(() => {
    if (projectId) void useMemoryStore.getState().load(projectId);
  }, [projectId]);

  if (!projectId)
    return (
      <section className="settings-section memory-tab">
        <h3 className="settings-section__title">Project Memory</h3>
        <p className="settings-field__hint">Open a project to manage its memories.</p>
      </section>
    );
  const store = useMemoryStore.getState;

  const saveNew = async () => {
    const content = newContent.trim();
    if (!content) return;
    if (await store().add(projectId, newCategory, content)) {
      setNewContent("");
      setAdding(false);
    }
  };

  const startEdit = (memory: ProjectMemory) => {
    setEditingId(memory.id);
    setEditCategory(memory.category);
    setEditContent(memory.content);
  };

  const saveEdit = async () => {
    const content = editContent.trim();
    if (!editingId || !content) return;
    if (await store().update(projectId, editingId, editCategory, content)) setEditingId(null);
  };

  return (
    <div className="memory-tab">
      <section className="settings-section">
        <h3 className="settings-section__title">Project Memory</h3>
        <p className="settings-field__hint">
          Memories are injected into every AI conversation as persistent context. They are automatically
          extracted from your conversations when you express preferences, rules, or directives. You can also
          add them manually below.
        </p>
        <MemoryLimitNotice count={memories.length} />
      </section>
      <section className="settings-section">
        <div className="memory-tab__header">
          <h3 className="settings-section__title">{`Memories (${memories.length})`}</h3>
          <button type="button" className="button button--small" onClick={() => setAdding(!adding)}>
            {adding ? "Cancel" : "+ Add Memory"}
          </button>
        </div>
        {adding && (
          <div className="memory-form">
            <CategoryChoice value={newCategory} onChange={setNewCategory} />
            <textarea
              rows={3}
              placeholder="What should the AI remember?"
              value={newContent}
              onChange={(e) => setNewContent(e.target.value)}
            />
            <button
              type="button"
              className="button button--primary button--small"
              disabled={newContent.trim() === ""}
              onClick={() => void saveNew()}
            >
              Save Memory
            </button>
          </div>
        )}
        {loading ? (
          <p className="muted">Loading...</p>
        ) : memories.length === 0 ? (
          <p className="muted">
            No memories yet. Memories are automatically extracted from your AI conversations, or you can add
            them manually above.
          </p>
        ) : (
          <ul className="memory-list">
            {memories.map((memory) =>
              memory.id === editingId ? (
                <li key={memory.id} className="memory-item memory-form">
                  <CategoryChoice value={editCategory} onChange={setEditCategory} />
                  <textarea rows={3} value={editContent} onChange={(e) => setEditContent(e.target.value)} />
                  <div className="row">
                    <button
                      type="button"
                      className="button button--primary button--small"
                      onClick={() => void saveEdit()}
                    >
                      Save
                    </button>
                    <button type="button" className="button button--small" onClick={() => setEditingId(null)}>
                      Cancel
                    </button>
                  </div>
                </li>
              ) : (
                <li key={memory.id} className="memory-item">
                  <div className="memory-item__header">
                    <span className={`memory-badge memory-badge--${memory.category}`}>
                      {labelOf(memory.category)}
                    </span>
                    <button
                      type="button"
                      className="button button--small"
                      title="Edit"
                      onClick={() => startEdit(memory)}
                    >
                      Edit
                    </button>
                    <button
                      type="button"
                      className="button button--small button--danger"
                      title="Delete"
                      onClick={() => void store().remove(projectId, memory.id)}
                    >
                      Delete
                    </button>
                  </div>
                  <p className="memory-item__content">{memory.content}</p>
                </li>
              ),
            )}
          </ul>
        )}
      </section>
    </div>
  );
}
