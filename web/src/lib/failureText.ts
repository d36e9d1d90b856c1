// What staff read of a failed command: the core's own Chinese texts as they are; anything else (a transport
// fault, a library's or an argument decoder's English, a thrown error's message) gives the page's own text.
const CHINESE = /[\u3400-\u9fff]/;

export function shownFailure(error: unknown, fallback: string): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return CHINESE.test(text) ? text : fallback;
}
