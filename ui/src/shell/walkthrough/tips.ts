// The getting-started tips of the workspace overview, in the order shown.
export type Tip = {
  badge: string;
  icon: "workspace" | "booknotes" | "pen" | "characters" | "locations" | "timeline";
  title: string;
  text: string;
  link?: { label: string; target: string };
};

export const TIPS: Tip[] = [
  {
    badge: "Your workspace",
    icon: "workspace",
    title: "Start mapping out your story",
    text: "You're in your Workspace! Think of it as a visual planning board. Add chapters and scenes, sketch out plot beats and drag things around as your story takes shape.",
  },
  {
    badge: "Brainstorming",
    icon: "booknotes",
    title: "Capture your ideas early",
    text: "Notes are a great scratch pad for rough thoughts, research and plot threads. Start here before committing anything to your story.",
    link: { label: "Open Notes", target: "booknotes" },
  },
  {
    badge: "Writing",
    icon: "pen",
    title: "Just start writing",
    text: "Have a scene in your head? Jump straight into the editor and get those words down. You can always work out the structure later.",
    link: { label: "Start Writing", target: "editor:first-scene" },
  },
  {
    badge: "World building",
    icon: "characters",
    title: "Start with a character",
    text: "Have someone in mind already? Bring them to life with a backstory, relationships and places. Your story can grow around them.",
    link: { label: "Create Characters", target: "characters" },
  },
  {
    badge: "World building",
    icon: "locations",
    title: "Start with a location",
    text: "Have a location in mind already? Bring it to life with a description, history and atmosphere. Your story can grow around it.",
    link: { label: "Create Locations", target: "locations" },
  },
  {
    badge: "Timelines",
    icon: "timeline",
    title: "Keep track of what happens when",
    text: "Map out events across your story's timelines, explore how they connect and keep track of the order in which things happen.",
    link: { label: "View Timeline", target: "timeline" },
  },
];
