export type BookNote = {
  id: string;
  title: string;
  content: string;
  tags: string;
  sort_order: number;
  pinned: boolean;
  created_at: string;
  updated_at: string;
};

export type ReaderNote = {
  id: string;
  scene_id: string;
  note_type: string;
  color: string;
  content: string;
  anchor_text: string;
  anchor_offset: number;
  anchor_length: number;
};
