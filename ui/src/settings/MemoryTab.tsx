// The project-memory panel's place in the settings; the assistant's memory view fills it.
export { MemoryTab } from "../assist/MemoryTab";
