// Display formats shared by the pages and their reports.

export function formatBitrateKbps(kbps: number): string {
  if (!Number.isFinite(kbps) || kbps < 0) return '--';
  if (kbps >= 1024) return `${(kbps / 1024).toFixed(2)} Mbps`;
  return `${kbps.toFixed(1)} Kbps`;
}

export function formatDurationShort(seconds: number): string {
  if (seconds < 60) return `${seconds.toFixed(0)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m${Math.floor(seconds % 60)}s`;
  return `${Math.floor(seconds / 3600)}h${Math.floor((seconds % 3600) / 60)}m`;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function formatPercent2(value: number | null | undefined): string {
  return value == null ? '--' : `${value.toFixed(2)}%`;
}

export function formatMs1(value: number | null | undefined): string {
  return value == null ? '--' : `${value.toFixed(1)}ms`;
}

export function formatPositive2(value: number): string {
  return Number.isFinite(value) && value > 0 ? value.toFixed(2) : '--';
}

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Quotes are escaped too, so a value is safe inside an attribute as well as in text.
export function escapeHtml(value: unknown): string {
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}
