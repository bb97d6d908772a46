// The wrapper objects through which views call the core: positional arguments
// in, one command with a camelCase argument object out; answers and failures
// pass through unchanged. Optional arguments travel as null when absent.
import { invoke as platformInvoke } from "../platform";
import type {
  BookWithContents,
  ChapterWithScene,
  OutlineApplyResult,
  Scene,
  SceneFields,
  WorkspaceData,
} from "../manuscript/types";
import type {
  AppState,
  CommitInfo,
  KeptAside,
  KeptField,
  KeptRowFields,
  KeptSceneText,
  OpeningNotes,
  ProjectInfo,
  RecentProject,
  RowKind,
  SyncState,
  UnsavedWork,
} from "../store/types";
import type { CharacterFields, WorldEntryFields } from "../world/types";
import type { Channel } from "../platform";
import type {
  BuiltinModelStatus,
  IndexProgress,
  IndexResult,
  ProviderStatus,
  PullEvent,
  Settings,
  SettingsReply,
  SystemInfo,
} from "../settings/types";

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

type Rec = Record<string, unknown>;
const opt = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

export function makeCommands(invoke: Invoke) {
  // Commands without arguments are sent none.
  const call = <T>(cmd: string, args?: Rec): Promise<T> => (args ? invoke<T>(cmd, args) : invoke<T>(cmd));

  const commands = {
    createProject: (name: string) => call<ProjectInfo>("create_project", { name }),
    openProject: (filePath: string) => call<ProjectInfo>("open_project", { filePath }),
    /**
     * `overwrite`: write over a project file that changed elsewhere, by the writer's choice.
     * Answers `notice` when the save rebuilt a working folder that had vanished.
     */
    saveProject: (projectId: string, overwrite?: boolean) =>
      call<{ notice: string } | null>("save_project", overwrite ? { projectId, overwrite } : { projectId }),
    saveProjectAs: (projectId: string, filePath: string) =>
      call<ProjectInfo>("save_project_as", { projectId, filePath }),
    closeProject: (projectId: string) => call<null>("close_project", { projectId }),
    renameProject: (projectId: string, newName: string) =>
      call<null>("rename_project", { projectId, newName }),
    markProjectOpen: (projectId: string) => call<OpeningNotes | null>("mark_project_open", { projectId }),
    getAppState: () => call<AppState>("get_app_state"),
    getRecentProjects: () => call<RecentProject[]>("get_recent_projects"),
    getOpenedFiles: () => call<string[]>("get_opened_files"),
    checkSyncConflict: (projectId: string) => call<boolean>("check_sync_conflict", { projectId }),
    getSyncState: (projectId: string) => call<SyncState>("get_sync_state", { projectId }),
    reloadFromArchive: (projectId: string) => call<ProjectInfo>("reload_from_archive", { projectId }),
    removeRecentProject: (projectId: string) => call<null>("remove_recent_project", { projectId }),
    /** `unsaved`: what becomes of work the project file lacks; without it such a removal is refused. */
    deleteProject: (projectId: string, unsaved?: "save" | "discard") =>
      call<null>("delete_project", unsaved ? { projectId, unsaved } : { projectId }),
    getUnsavedWork: (projectId: string) => call<UnsavedWork>("get_unsaved_work", { projectId }),
    listKeptAside: () => call<KeptAside[]>("list_kept_aside"),
    deleteKeptAside: (folder: string) => call<null>("delete_kept_aside", { folder }),
    openKeptAside: (folder: string) => call<null>("open_kept_aside", { folder }),
    /** With `projectId`, the open project's current text of the scene comes beside the kept one. */
    getKeptAsideScene: (folder: string, path: string, projectId?: string) =>
      call<KeptSceneText>("get_kept_aside_scene", projectId ? { folder, path, projectId } : { folder, path }),
    restoreKeptAsideScene: (projectId: string, folder: string, path: string) =>
      call<{ scene_id: string }>("restore_kept_aside_scene", { projectId, folder, path }),
    addBackKeptAsideRow: (projectId: string, folder: string, kind: RowKind, id: string) =>
      call<{ id: string }>("add_back_kept_aside_row", { projectId, folder, kind, id }),
    /** `table`: the row's table, or its kind where the table is not known. */
    getKeptAsideRow: (projectId: string, folder: string, table: string, id: string) =>
      call<KeptRowFields>("get_kept_aside_row", { projectId, folder, table, id }),
    /** Writes the kept value of one field, refused when the project's value is no longer `current`. */
    useKeptValue: (
      projectId: string,
      folder: string,
      table: string,
      id: string,
      field: string,
      current: KeptField["current"],
    ) => call<null>("use_kept_value", { projectId, folder, table, id, field, current }),
    cleanupOrphanWorkingDirs: () => call<number>("cleanup_orphan_working_dirs"),
    getMissingProjectIds: () => call<string[]>("get_missing_project_ids"),
    clearProjectFilePath: (projectId: string) => call<null>("clear_project_file_path", { projectId }),
    checkCrashRecovery: () => call<RecentProject[]>("check_crash_recovery"),
    commitScene: (projectId: string, scenePath: string, message: string) =>
      call<string>("commit_scene", { projectId, scenePath, message }),
    commitAllChanges: (projectId: string, message: string) =>
      call<string>("commit_all_changes", { projectId, message }),
    getSceneHistory: (projectId: string, scenePath: string, maxCount?: number) =>
      call<CommitInfo[]>("get_scene_history", { projectId, scenePath, maxCount: opt(maxCount) }),
    getFileAtCommit: (projectId: string, filePath: string, oid: string) =>
      call<string>("get_file_at_commit", { projectId, filePath, oid }),
    restoreFileFromCommit: (projectId: string, filePath: string, oid: string) =>
      call<string>("restore_file_from_commit", { projectId, filePath, oid }),
    getGitRepoSize: (projectId: string) => call<number>("get_git_repo_size", { projectId }),
    cleanupGitRepo: (projectId: string) => call<null>("cleanup_git_repo", { projectId }),
    exportBackup: (projectId: string, outputPath: string) =>
      call<null>("export_backup", { projectId, outputPath }),
    setProjectMenuEnabled: (enabled: boolean) => call<null>("set_project_menu_enabled", { enabled }),
    readManuscript: (projectId: string, manuscriptPath: string) =>
      call<string>("read_manuscript", { projectId, manuscriptPath }),
    writeManuscript: (projectId: string, manuscriptPath: string, content: string) =>
      call<null>("write_manuscript", { projectId, manuscriptPath, content }),
    deleteManuscript: (projectId: string, manuscriptPath: string) =>
      call<null>("delete_manuscript", { projectId, manuscriptPath }),
    searchManuscripts: <T = unknown>(projectId: string, query: string) =>
      call<T[]>("search_manuscripts", { projectId, query }),
  };

  const workspaceCommands = {
    getWorkspaceData: (projectId: string) => call<WorkspaceData>("get_workspace_data", { projectId }),
    addBook: (projectId: string, name: string) => call<BookWithContents>("add_book", { projectId, name }),
    addChapter: (projectId: string, bookId: string, name: string) =>
      call<ChapterWithScene>("add_chapter", { projectId, bookId, name }),
    addScene: (projectId: string, chapterId: string) => call<Scene>("add_scene", { projectId, chapterId }),
    updateBook: (
      projectId: string,
      id: string,
      name: string,
      status: string,
      synopsis: string,
      concept: string,
      blurb: string,
    ) => call<null>("update_book", { projectId, id, name, status, synopsis, concept, blurb }),
    updateChapter: (projectId: string, id: string, name: string, summary: string) =>
      call<null>("update_chapter", { projectId, id, name, summary }),
    updateSceneStatus: (projectId: string, id: string, status: string) =>
      call<null>("update_scene_status", { projectId, id, status }),
    setSynopsisStale: (projectId: string, id: string, stale: boolean) =>
      call<null>("set_synopsis_stale", { projectId, id, stale }),
    updateScene: (projectId: string, id: string, fields: SceneFields) =>
      call<null>("update_scene", {
        projectId,
        id,
        synopsis: fields.synopsis,
        outlineNotes: fields.outline_notes,
        povCharacterId: opt(fields.pov_character_id),
        locationId: opt(fields.location_id),
        eventId: opt(fields.event_id),
        eventPosition: fields.event_position,
        sceneType: fields.scene_type,
        characterIds: fields.character_ids,
        itemIds: fields.item_ids,
        tags: fields.tags,
      }),
    deleteBook: (projectId: string, id: string) => call<null>("delete_book", { projectId, id }),
    deleteChapter: (projectId: string, id: string, bookId: string) =>
      call<null>("delete_chapter", { projectId, id, bookId }),
    deleteScene: (projectId: string, id: string, chapterId: string) =>
      call<null>("delete_scene", { projectId, id, chapterId }),
    insertBookAt: (projectId: string, name: string, position: number) =>
      call<BookWithContents>("insert_book_at", { projectId, name, position }),
    insertChapterAt: (projectId: string, bookId: string, name: string, position: number) =>
      call<ChapterWithScene>("insert_chapter_at", { projectId, bookId, name, position }),
    insertSceneAt: (projectId: string, chapterId: string, position: number) =>
      call<Scene>("insert_scene_at", { projectId, chapterId, position }),
    duplicateBook: (projectId: string, sourceId: string) =>
      call<BookWithContents>("duplicate_book", { projectId, sourceId }),
    duplicateChapter: (projectId: string, sourceId: string) =>
      call<ChapterWithScene>("duplicate_chapter", { projectId, sourceId }),
    duplicateScene: (projectId: string, sourceId: string) =>
      call<Scene>("duplicate_scene", { projectId, sourceId }),
    reorderBooks: (projectId: string, bookIds: string[]) =>
      call<null>("reorder_books", { projectId, bookIds }),
    reorderChapters: (projectId: string, chapterIds: string[]) =>
      call<null>("reorder_chapters", { projectId, chapterIds }),
    reorderScenes: (projectId: string, sceneIds: string[]) =>
      call<null>("reorder_scenes", { projectId, sceneIds }),
    moveScene: (projectId: string, sceneId: string, targetChapterId: string, position: number) =>
      call<null>("move_scene", { projectId, sceneId, targetChapterId, position }),
    reconcileScenes: <T = unknown>(projectId: string, chapterId?: string | null) =>
      call<T>("reconcile_scenes", { projectId, chapterId: opt(chapterId) }),
    applyOutlinePreview: (projectId: string, bookId: string, operations: unknown[]) =>
      call<OutlineApplyResult>("apply_outline_preview", { projectId, bookId, operations }),
    dismissOutlinePreview: () => call<null>("dismiss_outline_preview"),
    uploadBookCover: (projectId: string, bookId: string, sourcePath: string) =>
      call<string>("upload_book_cover", { projectId, bookId, sourcePath }),
    deleteBookCover: (projectId: string, bookId: string) =>
      call<null>("delete_book_cover", { projectId, bookId }),
    getBookCoverPath: (projectId: string, bookId: string) =>
      call<string>("get_book_cover_path", { projectId, bookId }),
  };

  type LocationRecord = {
    name: string;
    aliases?: string;
    parent_id?: string | null;
    location_type: string;
    description: string;
    mood: string;
    sensory: string;
    history: string;
  };
  type ItemRecord = {
    name: string;
    item_type: string;
    created_date: string;
    description: string;
    provenance: string;
    significance: string;
    requires_resolution: boolean;
    introduced_in_scene_id?: string | null;
    resolved_in_scene_id?: string | null;
  };

  const canonCommands = {
    getCharacters: <T = unknown>(projectId: string) => call<T[]>("get_all_characters", { projectId }),
    addCharacter: <T = unknown>(projectId: string, name: string, role: string) =>
      call<T>("add_character", { projectId, name, role }),
    updateCharacter: (projectId: string, id: string, r: CharacterFields) =>
      call<null>("update_character", {
        projectId,
        id,
        name: r.name,
        aliases: r.aliases,
        role: r.role,
        description: r.description,
        appearance: r.appearance,
        personality: r.personality,
        speakingStyle: r.speaking_style,
        backstory: r.backstory,
        goals: r.goals,
        strengths: r.strengths,
        weaknesses: r.weaknesses,
        arcNotes: r.arc_notes,
      }),
    deleteCharacter: (projectId: string, id: string) => call<null>("delete_character", { projectId, id }),
    getLocations: <T = unknown>(projectId: string) => call<T[]>("get_all_locations", { projectId }),
    addLocation: <T = unknown>(projectId: string, name: string) =>
      call<T>("add_location", { projectId, name }),
    updateLocation: (projectId: string, id: string, r: LocationRecord) =>
      call<null>("update_location", {
        projectId,
        id,
        name: r.name,
        aliases: r.aliases ?? "[]",
        parentId: opt(r.parent_id),
        locationType: r.location_type,
        description: r.description,
        mood: r.mood,
        sensory: r.sensory,
        history: r.history,
      }),
    deleteLocation: (projectId: string, id: string) => call<null>("delete_location", { projectId, id }),
    getItems: <T = unknown>(projectId: string) => call<T[]>("get_all_items", { projectId }),
    addItem: <T = unknown>(projectId: string, name: string) => call<T>("add_item", { projectId, name }),
    updateItem: (projectId: string, id: string, r: ItemRecord) =>
      call<null>("update_item", {
        projectId,
        id,
        name: r.name,
        itemType: r.item_type,
        createdDate: r.created_date,
        description: r.description,
        provenance: r.provenance,
        significance: r.significance,
        requiresResolution: r.requires_resolution,
        introducedInSceneId: opt(r.introduced_in_scene_id),
        resolvedInSceneId: opt(r.resolved_in_scene_id),
      }),
    deleteItem: (projectId: string, id: string) => call<null>("delete_item", { projectId, id }),
    uploadEntityImage: (projectId: string, entityType: string, entityId: string, sourcePath: string) =>
      call<string>("upload_entity_image", { projectId, entityType, entityId, sourcePath }),
    deleteEntityImage: (projectId: string, entityType: string, entityId: string) =>
      call<null>("delete_entity_image", { projectId, entityType, entityId }),
    getProjectBaseDir: (projectId: string) => call<string>("get_project_base_dir", { projectId }),
    getWorldEntries: <T = unknown>(projectId: string) => call<T[]>("get_all_world_entries", { projectId }),
    addWorldEntry: <T = unknown>(projectId: string, name: string, category: string) =>
      call<T>("add_world_entry", { projectId, name, category }),
    updateWorldEntry: (projectId: string, id: string, r: WorldEntryFields) =>
      call<null>("update_world_entry", {
        projectId,
        id,
        name: r.name,
        category: r.category,
        content: r.content,
        featuredImage: r.featured_image,
      }),
    deleteWorldEntry: (projectId: string, id: string) => call<null>("delete_world_entry", { projectId, id }),
    getKnowledge: <T = unknown>(projectId: string, entityType: string, entityId: string) =>
      call<T[]>("get_knowledge_for_entity", { projectId, entityType, entityId }),
    addKnowledge: <T = unknown>(
      projectId: string,
      entityType: string,
      entityId: string,
      eventId: string,
      content: string,
    ) => call<T>("add_knowledge_entry", { projectId, entityType, entityId, eventId, content }),
    updateKnowledge: (projectId: string, id: string, content: string) =>
      call<null>("update_knowledge_entry", { projectId, id, content }),
    deleteKnowledge: (projectId: string, id: string) =>
      call<null>("delete_knowledge_entry", { projectId, id }),
    getRelationships: <T = unknown>(projectId: string) => call<T[]>("get_all_relationships", { projectId }),
    getRelationshipsForCharacter: <T = unknown>(projectId: string, characterId: string) =>
      call<T[]>("get_relationships_for_character", { projectId, characterId }),
    addRelationship: <T = unknown>(
      projectId: string,
      characterAId: string,
      characterBId: string,
      relType: string,
      label: string,
      bidirectional?: boolean,
    ) =>
      call<T>("add_relationship", {
        projectId,
        characterAId,
        characterBId,
        relType,
        label,
        bidirectional: opt(bidirectional),
      }),
    updateRelationship: (
      projectId: string,
      id: string,
      relType: string,
      label: string,
      bidirectional?: boolean,
    ) =>
      call<null>("update_relationship", { projectId, id, relType, label, bidirectional: opt(bidirectional) }),
    swapRelationshipDirection: (projectId: string, id: string) =>
      call<null>("swap_relationship_direction", { projectId, id }),
    deleteRelationship: (projectId: string, id: string) =>
      call<null>("delete_relationship", { projectId, id }),
    getRelationshipPhases: <T = unknown>(projectId: string, relationshipId: string) =>
      call<T[]>("get_relationship_phases", { projectId, relationshipId }),
    getAllRelationshipPhases: <T = unknown>(projectId: string) =>
      call<T[]>("get_all_relationship_phases", { projectId }),
    addRelationshipPhase: <T = unknown>(
      projectId: string,
      relationshipId: string,
      relType: string,
      label: string,
      startEventId?: string | null,
      endEventId?: string | null,
    ) =>
      call<T>("add_relationship_phase", {
        projectId,
        relationshipId,
        relType,
        label,
        startEventId: opt(startEventId),
        endEventId: opt(endEventId),
      }),
    updateRelationshipPhase: (
      projectId: string,
      id: string,
      relType: string,
      label: string,
      startEventId?: string | null,
      endEventId?: string | null,
    ) =>
      call<null>("update_relationship_phase", {
        projectId,
        id,
        relType,
        label,
        startEventId: opt(startEventId),
        endEventId: opt(endEventId),
      }),
    deleteRelationshipPhase: (projectId: string, id: string) =>
      call<null>("delete_relationship_phase", { projectId, id }),
    reorderRelationshipPhases: (projectId: string, phaseIds: string[]) =>
      call<null>("reorder_relationship_phases", { projectId, phaseIds }),
    getNodePositions: <T = unknown>(projectId: string) => call<T[]>("get_node_positions", { projectId }),
    saveNodePosition: (projectId: string, characterId: string, x: number, y: number, pinned: boolean) =>
      call<null>("save_node_position", { projectId, characterId, x, y, pinned }),
    saveNodePositionsBatch: (projectId: string, positions: unknown[]) =>
      call<null>("save_node_positions_batch", { projectId, positions }),
  };

  const timelineCommands = {
    getTimelineData: <T = unknown>(projectId: string) => call<T>("get_timeline_data", { projectId }),
    addTimeline: <T = unknown>(projectId: string, name: string) =>
      call<T>("add_timeline", { projectId, name }),
    addEvent: <T = unknown>(projectId: string, timelineId: string, name: string) =>
      call<T>("add_event", { projectId, timelineId, name }),
    insertEventAt: <T = unknown>(projectId: string, timelineId: string, name: string, position: number) =>
      call<T>("insert_event_at", { projectId, timelineId, name, position }),
    updateTimeline: (projectId: string, id: string, name: string) =>
      call<null>("update_timeline", { projectId, id, name }),
    updateEvent: (
      projectId: string,
      id: string,
      name: string,
      description: string,
      eventDate?: string | null,
    ) => call<null>("update_event", { projectId, id, name, description, eventDate: opt(eventDate) }),
    deleteTimeline: (projectId: string, id: string) => call<null>("delete_timeline", { projectId, id }),
    deleteEvent: (projectId: string, id: string) => call<null>("delete_event", { projectId, id }),
    reorderEvents: (projectId: string, eventIds: string[]) =>
      call<null>("reorder_events", { projectId, eventIds }),
    reorderTimelines: (projectId: string, timelineIds: string[]) =>
      call<null>("reorder_timelines", { projectId, timelineIds }),
    createBranch: <T = unknown>(projectId: string, fromEventId: string, name: string) =>
      call<T>("create_branch", { projectId, fromEventId, name }),
    linkEvents: <T = unknown>(projectId: string, eventIdA: string, eventIdB: string) =>
      call<T>("link_events", { projectId, eventIdA, eventIdB }),
    unlinkEvents: (projectId: string, eventIdA: string, eventIdB: string) =>
      call<null>("unlink_events", { projectId, eventIdA, eventIdB }),
    getTimelineEntities: <T = unknown>(projectId: string, timelineId: string, entityType: string) =>
      call<T[]>("get_timeline_entities", { projectId, timelineId, entityType }),
    addTimelineEntity: <T = unknown>(
      projectId: string,
      timelineId: string,
      entityType: string,
      entityId: string,
    ) => call<T>("add_timeline_entity", { projectId, timelineId, entityType, entityId }),
    removeTimelineEntity: (projectId: string, timelineId: string, entityType: string, entityId: string) =>
      call<null>("remove_timeline_entity", { projectId, timelineId, entityType, entityId }),
    reorderTimelineEntities: (
      projectId: string,
      timelineId: string,
      entityType: string,
      entityIds: string[],
    ) => call<null>("reorder_timeline_entities", { projectId, timelineId, entityType, entityIds }),
    getKnowledgeForTimeline: <T = unknown>(projectId: string, timelineId: string) =>
      call<T[]>("get_knowledge_for_timeline", { projectId, timelineId }),
  };

  const notesCommands = {
    getAllBookNotes: <T = unknown>(projectId: string) => call<T[]>("get_all_book_notes", { projectId }),
    addBookNote: <T = unknown>(projectId: string, title: string) =>
      call<T>("add_book_note", { projectId, title }),
    updateBookNote: (
      projectId: string,
      id: string,
      title: string,
      content: string,
      tags: string,
      pinned: boolean,
    ) => call<null>("update_book_note", { projectId, id, title, content, tags, pinned }),
    deleteBookNote: (projectId: string, id: string) => call<null>("delete_book_note", { projectId, id }),
    reorderBookNotes: (projectId: string, noteIds: string[]) =>
      call<null>("reorder_book_notes", { projectId, noteIds }),
  };

  const templateCommands = {
    listTemplates: <T = unknown>() => call<T[]>("list_templates"),
    createProjectFromTemplate: (name: string, templateId: string) =>
      call<ProjectInfo>("create_project_from_template", { name, templateId }),
  };

  const exportCommands = {
    exportBookContent: <T = unknown>(projectId: string, bookId: string) =>
      call<T>("export_book_content", { projectId, bookId }),
    writeExportFile: (path: string, contents: Uint8Array) =>
      call<null>("write_export_file", { path, contents }),
    writeExportTextFile: (path: string, contents: string) =>
      call<null>("write_export_text_file", { path, contents }),
    openPathInSystem: (path: string) => call<null>("open_path_in_system", { path }),
    getExportTempDir: () => call<string>("get_export_temp_dir"),
    generatePdf: <T = unknown>(content: unknown, settings: unknown) =>
      call<T>("generate_pdf", { content, settings }),
    generateEpub: <T = unknown>(content: unknown, settings: unknown, coverImagePath?: string | null) =>
      call<T>("generate_epub", { content, settings, coverImagePath: opt(coverImagePath) }),
    setPreviewContent: (content: unknown) => call<null>("set_preview_content", { content }),
    clearPreviewContent: () => call<null>("clear_preview_content"),
    generatePreview: <T = unknown>(settings: unknown, requestId: number) =>
      call<T>("generate_preview", { settings, requestId }),
    countBookPages: <T = unknown>(settings: unknown, requestId: number) =>
      call<T>("count_book_pages", { settings, requestId }),
    getExportOverrides: <T = unknown>(projectId: string) => call<T>("get_export_overrides", { projectId }),
    saveExportOverride: (projectId: string, presetId: string, format: string, settings: string) =>
      call<null>("save_export_override", { projectId, presetId, format, settings }),
    deleteExportOverride: (projectId: string, presetId: string) =>
      call<null>("delete_export_override", { projectId, presetId }),
    getExportLastSelection: <T = unknown>(projectId: string) =>
      call<T>("get_export_last_selection", { projectId }),
    saveExportLastSelection: (projectId: string, presetId: string, format: string) =>
      call<null>("save_export_last_selection", { projectId, presetId, format }),
    getProjectAuthor: (projectId: string) => call<string>("get_project_author", { projectId }),
    setProjectAuthor: (projectId: string, authorName: string) =>
      call<null>("set_project_author", { projectId, authorName }),
  };

  const settingsCommands = {
    getSettings: () => call<SettingsReply>("get_settings"),
    updateSettings: (settings: Settings) => call<SettingsReply>("update_settings", { settings }),
    checkProviderStatus: () => call<ProviderStatus>("check_provider_status"),
    getSystemInfo: () => call<SystemInfo>("get_system_info"),
    getBuiltinModelStatus: () => call<BuiltinModelStatus>("get_builtin_model_status"),
    pullOllamaModel: (model: string, baseUrl: string, onEvent: Channel<PullEvent>) =>
      call<null>("pull_ollama_model", { model, baseUrl, onEvent }),
    cancelModelPull: () => call<null>("cancel_model_pull"),
    getAppVersion: () => call<string>("get_app_version"),
  };

  const aiCommands = {
    generateAiSummary: (projectId: string, targetType: "scene" | "chapter" | "book", targetId: string) =>
      call<string>("generate_ai_summary", { projectId, targetType, targetId }),
    cancelAiSummary: (projectId: string) => call<null>("cancel_ai_summary", { projectId }),
    indexScene: (projectId: string, sceneId: string) => call<unknown>("index_scene", { projectId, sceneId }),
    indexProject: (projectId: string, force: boolean, onProgress: Channel<IndexProgress>) =>
      call<IndexResult>("index_project", { projectId, force, onProgress }),
    cancelIndexing: (projectId: string) => call<null>("cancel_indexing", { projectId }),
  };

  const readerCommands = {
    getNotesForScene: <T = unknown>(projectId: string, sceneId: string) =>
      call<T[]>("get_notes_for_scene", { projectId, sceneId }),
    getNotesForBook: <T = unknown>(projectId: string, bookId: string) =>
      call<T[]>("get_notes_for_book", { projectId, bookId }),
    addReaderNote: <T = unknown>(
      projectId: string,
      sceneId: string,
      noteType: string,
      color: string,
      content: string,
      anchorText: string,
      anchorOffset: number,
      anchorLength: number,
    ) =>
      call<T>("add_reader_note", {
        projectId,
        sceneId,
        noteType,
        color,
        content,
        anchorText,
        anchorOffset,
        anchorLength,
      }),
    updateReaderNote: (projectId: string, id: string, content: string, noteType: string, color: string) =>
      call<null>("update_reader_note", { projectId, id, content, noteType, color }),
    deleteReaderNote: (projectId: string, id: string) => call<null>("delete_reader_note", { projectId, id }),
  };

  return {
    commands,
    workspaceCommands,
    canonCommands,
    timelineCommands,
    notesCommands,
    templateCommands,
    exportCommands,
    settingsCommands,
    aiCommands,
    readerCommands,
  };
}

const all = makeCommands(platformInvoke);
export const {
  commands,
  workspaceCommands,
  canonCommands,
  timelineCommands,
  notesCommands,
  templateCommands,
  exportCommands,
  settingsCommands,
  aiCommands,
  readerCommands,
} = all;
