// What staff read of a failed command: the core's own Chinese texts as they are; anything else (a transport
// fault, a library's or an argument decoder's English, a thrown error's message) gives the page's own text.
const CHINESE = /[\u3400-\u9fff]/;

export function shownFailure(error: unknown, fallback: string): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return CHINESE.test(text) ? text : fallback;
}

// A read a page needs at opening that failed, in one line: what, why (without the core's closing stop, as the
// line goes on) and that opening the page again asks once more.
export function loadFailureLine(what: string, error: unknown, fallback: string): string {
  const reason = shownFailure(error, fallback).replace(/[。．.！!]+$/, '');
  return `读取${what}失败：${reason}，请重新打开本页`;
}
