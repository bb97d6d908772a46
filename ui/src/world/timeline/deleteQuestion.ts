// The question the timeline panel asks before deleting a timeline or an event.

export type Pending = { kind: "timeline" | "event"; id: string; name: string };

export function deleteQuestion(p: Pending): { title: string; message: string } {
  const what = p.name !== "" ? `"${p.name}"` : p.kind === "timeline" ? "this timeline" : "this event";
  return {
    title: `Delete ${p.kind}?`,
    message: `Are you sure you want to delete ${what}? This action cannot be undone.`,
  };
}
