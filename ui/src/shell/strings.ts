// The interface's texts. One language for now; "en" is also the fallback.

const en = {
  "app.name": "Tolvan",
  "app.tagline": "AI-assisted book writing IDE",
  "nav.workspace": "Workspace",
  "nav.workspaceDesc": "Plan chapters, scenes and timelines.",
  "nav.timeline": "Timeline",
  "nav.timelineDesc": "Track when events happen in your story.",
  "nav.editor": "Editor",
  "nav.editorDesc": "Write and edit your manuscript.",
  "nav.reader": "Reader",
  "nav.readerDesc": "Preview your story as a reader would.",
  "nav.characters": "Characters",
  "nav.charactersDesc": "Build profiles for the characters in your story.",
  "nav.relationships": "Relationships",
  "nav.relationshipsDesc": "Map how your characters connect.",
  "nav.locations": "Locations",
  "nav.locationsDesc": "Define the places your story visits.",
  "nav.items": "Items",
  "nav.itemsDesc": "Track important objects in your world.",
  "nav.events": "Events",
  "nav.worldbuilding": "Worldbuilding",
  "nav.worldbuildingDesc": "Flesh out the rules and lore of your world.",
  "nav.booknotes": "Notes",
  "nav.booknotesDesc": "Capture rough ideas, research and plot threads. A great place to start.",
  "nav.settings": "Settings",
  "nav.projects": "Projects",
  "welcome.title": "Welcome to Tolvan",
  "welcome.subtitle": "Your creative workspace. Plan, write, and bring stories to life.",
  "welcome.newWorkspace": "Start a new story",
  "welcome.newFromTemplate": "Explore story templates",
  "welcome.newFromAiChat": "Build a story with AI",
  "welcome.openWorkspace": "Open Project",
  "welcome.recentWorkspaces": "Recent Projects",
  "welcome.noRecent": "No recent projects",
  "actions.save": "Save",
  "actions.cancel": "Cancel",
  "actions.delete": "Delete",
  "actions.edit": "Edit",
  "actions.create": "Create",
  "actions.open": "Open",
  "actions.close": "Close",
  "actions.confirm": "Confirm",
} as const;

export type StringKey = keyof typeof en;

const tables: Record<string, Partial<Record<StringKey, string>>> = { en };
let language = "en";

/** Picks the language; an unknown one falls back to English text by text. */
export function initStrings(lang = "en"): void {
  language = lang in tables ? lang : "en";
}

export function t(key: StringKey): string {
  return tables[language]?.[key] ?? en[key];
}
