// Counts with their nouns, so that one of a thing is never written as many:
// "1 event", "2 events".

/** The noun that goes with `n`: `one` for exactly one, else `many`. */
export function nounFor(n: number, one: string, many = `${one}s`): string {
  return n === 1 ? one : many;
}

export function countOf(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString("en-US")} ${nounFor(n, one, many)}`;
}

/** Pages of 250 words, rounded up: "0 pages", "~1 page", "~3 pages". */
export function pagesOf(words: number): string {
  if (words <= 0) return "0 pages";
  const pages = Math.ceil(words / 250);
  return `~${countOf(pages, "page")}`;
}
