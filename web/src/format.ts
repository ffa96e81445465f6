import type { SearchResult } from './search';

// An integer with the digit grouping of `locale`; undefined means the web view's default locale.
export function formatCount(count: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(count);
}

export function wordCountText(count: number, locale?: string): string {
  return `${formatCount(count, locale)} words`;
}

// The line above the result list. Only the truncated form groups digits.
export function countsLineText(result: SearchResult, locale?: string): string {
  if (result.truncated) {
    return `Showing ${result.entries.length} of ${formatCount(result.total, locale)} results`;
  }
  return `${result.total} ${result.total === 1 ? 'result' : 'results'}`;
}
