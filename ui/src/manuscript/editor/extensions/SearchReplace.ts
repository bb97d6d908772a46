// Find and replace inside the document. Matches never cross a change of
// formatting (each text node is searched alone), and overlapping matches all
// count.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export type SearchResult = { from: number; to: number };

export type SearchReplaceStorage = {
  searchTerm: string;
  replaceTerm: string;
  caseSensitive: boolean;
  results: SearchResult[];
  currentIndex: number;
};

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    searchReplace: {
      setSearchTerm: (term: string) => ReturnType;
      setReplaceTerm: (term: string) => ReturnType;
      setCaseSensitive: (caseSensitive: boolean) => ReturnType;
      nextSearchResult: () => ReturnType;
      prevSearchResult: () => ReturnType;
      replaceCurrentResult: () => ReturnType;
      replaceAllResults: () => ReturnType;
      clearSearch: () => ReturnType;
    };
  }
  interface Storage {
    searchReplace: SearchReplaceStorage;
  }
}

export function findMatches(doc: PmNode, term: string, caseSensitive: boolean): SearchResult[] {
  if (!term) return [];
  const needle = caseSensitive ? term : term.toLowerCase();
  const results: SearchResult[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const text = caseSensitive ? node.text! : node.text!.toLowerCase();
    for (let i = text.indexOf(needle); i !== -1; i = text.indexOf(needle, i + 1)) {
      results.push({ from: pos + i, to: pos + i + needle.length });
    }
    return false;
  });
  return results;
}

const searchKey = new PluginKey<DecorationSet>("searchReplace");
const RECOMPUTE = "recompute";

export const SearchReplace = Extension.create<object, SearchReplaceStorage>({
  name: "searchReplace",

  addStorage() {
    return { searchTerm: "", replaceTerm: "", caseSensitive: false, results: [], currentIndex: -1 };
  },

  addCommands() {
    const storage = this.storage;
    const recompute = (doc: PmNode, resetIndex: boolean) => {
      storage.results = findMatches(doc, storage.searchTerm, storage.caseSensitive);
      if (resetIndex) storage.currentIndex = storage.results.length > 0 ? 0 : -1;
      else if (storage.currentIndex >= storage.results.length)
        storage.currentIndex = storage.results.length > 0 ? 0 : -1;
    };
    return {
      setSearchTerm:
        (term) =>
        ({ tr, dispatch }) => {
          storage.searchTerm = term;
          recompute(tr.doc, true);
          if (dispatch) tr.setMeta(searchKey, RECOMPUTE);
          return true;
        },
      setReplaceTerm: (term) => () => {
        storage.replaceTerm = term;
        return true;
      },
      setCaseSensitive:
        (caseSensitive) =>
        ({ tr, dispatch }) => {
          storage.caseSensitive = caseSensitive;
          recompute(tr.doc, true);
          if (dispatch) tr.setMeta(searchKey, RECOMPUTE);
          return true;
        },
      nextSearchResult:
        () =>
        ({ tr, dispatch }) => {
          const n = storage.results.length;
          if (n === 0) return false;
          storage.currentIndex = (storage.currentIndex + 1) % n;
          const r = storage.results[storage.currentIndex];
          if (dispatch)
            tr.setSelection(TextSelection.create(tr.doc, r.from, r.to))
              .scrollIntoView()
              .setMeta(searchKey, RECOMPUTE);
          return true;
        },
      prevSearchResult:
        () =>
        ({ tr, dispatch }) => {
          const n = storage.results.length;
          if (n === 0) return false;
          storage.currentIndex = (storage.currentIndex - 1 + n) % n;
          const r = storage.results[storage.currentIndex];
          if (dispatch)
            tr.setSelection(TextSelection.create(tr.doc, r.from, r.to))
              .scrollIntoView()
              .setMeta(searchKey, RECOMPUTE);
          return true;
        },
      replaceCurrentResult:
        () =>
        ({ tr, dispatch }) => {
          const r = storage.results[storage.currentIndex];
          if (!r) return false;
          if (!dispatch) return true;
          if (storage.replaceTerm) tr.insertText(storage.replaceTerm, r.from, r.to);
          else tr.delete(r.from, r.to);
          const index = storage.currentIndex;
          storage.results = findMatches(tr.doc, storage.searchTerm, storage.caseSensitive);
          storage.currentIndex =
            storage.results.length === 0 ? -1 : Math.min(index, storage.results.length - 1);
          tr.setMeta(searchKey, RECOMPUTE);
          return true;
        },
      replaceAllResults:
        () =>
        ({ tr, dispatch }) => {
          if (storage.results.length === 0) return false;
          if (!dispatch) return true;
          for (const r of [...storage.results].reverse()) {
            if (storage.replaceTerm) tr.insertText(storage.replaceTerm, r.from, r.to);
            else tr.delete(r.from, r.to);
          }
          storage.results = [];
          storage.currentIndex = -1;
          tr.setMeta(searchKey, "emptied");
          return true;
        },
      clearSearch:
        () =>
        ({ tr, dispatch }) => {
          storage.searchTerm = "";
          storage.replaceTerm = "";
          storage.results = [];
          storage.currentIndex = -1;
          if (dispatch) tr.setMeta(searchKey, RECOMPUTE);
          return true;
        },
    };
  },

  addProseMirrorPlugins() {
    const storage = this.storage;
    const decorate = (doc: PmNode) =>
      DecorationSet.create(
        doc,
        storage.results.map((r, i) =>
          Decoration.inline(r.from, r.to, {
            class: i === storage.currentIndex ? "find-match find-match--active" : "find-match",
          }),
        ),
      );
    return [
      new Plugin<DecorationSet>({
        key: searchKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, old) {
            const meta = tr.getMeta(searchKey);
            if (meta === "emptied") return DecorationSet.empty;
            if (tr.docChanged && meta !== RECOMPUTE) {
              storage.results = findMatches(tr.doc, storage.searchTerm, storage.caseSensitive);
              if (storage.currentIndex >= storage.results.length)
                storage.currentIndex = storage.results.length > 0 ? 0 : -1;
              return decorate(tr.doc);
            }
            if (meta === RECOMPUTE) return decorate(tr.doc);
            return old;
          },
        },
        props: {
          decorations(state) {
            return searchKey.getState(state);
          },
        },
      }),
    ];
  },
});
