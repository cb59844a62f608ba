// Comparing two sequences the way a writer reads a change: by the longest
// common subsequence, with a run of removed items next to a run of added
// ones taken as the same items changed. Pages are small enough for the
// quadratic table; past MAX_CELLS the sequences are set side by side.

const MAX_CELLS = 4_000_000;

export type Row =
  | { kind: "same"; a: number; b: number }
  | { kind: "changed"; a: number; b: number }
  | { kind: "removed"; a: number }
  | { kind: "added"; b: number };

type Step = { a?: number; b?: number };

function lcsSteps<T>(A: T[], B: T[]): Step[] {
  const n = A.length, m = B.length;
  const steps: Step[] = [];
  if (n * m > MAX_CELLS) {
    for (let i = 0; i < Math.max(n, m); i++) steps.push({ a: i < n ? i : undefined, b: i < m ? i : undefined });
    return steps;
  }
  const L: Uint32Array[] = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--)
    L[i][j] = A[i] === B[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
  let i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && A[i] === B[j]) steps.push({ a: i++, b: j++ });
    else if (i < n && (j >= m || L[i + 1][j] >= L[i][j + 1])) steps.push({ a: i++ });
    else steps.push({ b: j++ });
  }
  return steps;
}

// Rows of two block lists: kept, changed (a removed block facing an added
// one in the same gap), only in `a`, only in `b`.
export function alignBlocks(a: string[], b: string[]): Row[] {
  const rows: Row[] = [];
  const steps = lcsSteps(a, b);
  for (let k = 0; k < steps.length;) {
    const s = steps[k];
    if (s.a !== undefined && s.b !== undefined) {
      rows.push(a[s.a] === b[s.b] ? { kind: "same", a: s.a, b: s.b } : { kind: "changed", a: s.a, b: s.b });
      k++;
      continue;
    }
    const gone: number[] = [], came: number[] = [];
    for (; k < steps.length && (steps[k].a === undefined || steps[k].b === undefined); k++) {
      if (steps[k].a !== undefined) gone.push(steps[k].a!);
      else came.push(steps[k].b!);
    }
    const paired = Math.min(gone.length, came.length);
    for (let x = 0; x < paired; x++) rows.push({ kind: "changed", a: gone[x], b: came[x] });
    for (const x of gone.slice(paired)) rows.push({ kind: "removed", a: x });
    for (const x of came.slice(paired)) rows.push({ kind: "added", b: x });
  }
  return rows;
}

// Words and the spaces and punctuation between them, in order.
export function tokens(text: string): string[] {
  return text.split(/(\s+|[.,;:!?()«»"—])/u).filter((t) => t !== "");
}

// Which tokens of `a` and of `b` both keep (true) and which changed (false).
export function keptTokens(a: string[], b: string[]): { a: boolean[]; b: boolean[] } {
  const ka = a.map(() => false), kb = b.map(() => false);
  for (const s of lcsSteps(a, b)) if (s.a !== undefined && s.b !== undefined && a[s.a] === b[s.b]) { ka[s.a] = true; kb[s.b] = true; }
  return { a: ka, b: kb };
}
