// Numbers, sizes, times and Russian plural forms as the writer reads them.

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} Б`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(0)} КБ`;
  return `${(n / 1024 / 1024).toFixed(1)} МБ`;
}

export function formatTime(seconds: number): string {
  if (!seconds) return "никогда";
  return new Date(seconds * 1000).toLocaleString("ru-RU", { dateStyle: "medium", timeStyle: "short" });
}

// History versions are named by local time: 2026-12-14_10-05-24.
export function formatStamp(stamp: string): string {
  const m = /^(\d{4})-(\d\d)-(\d\d)_(\d\d)-(\d\d)-(\d\d)/.exec(stamp);
  if (!m) return stamp;
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return d.toLocaleString("ru-RU", { dateStyle: "medium", timeStyle: "medium" });
}

export function plural(n: number, one: string, few: string, many: string): string {
  const m10 = n % 10, m100 = n % 100;
  if (m10 === 1 && m100 !== 11) return one;
  if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return few;
  return many;
}
