// Parts of the window that load on first use (side panels, dialogs that are
// not needed to start typing), each known here by name only: the entry
// module says where each one comes from, so no screen imports another.
export type Part = Record<string, (...args: never[]) => unknown>;

const loaders = new Map<string, () => Promise<unknown>>();
const loaded = new Map<string, Promise<unknown>>();

export function provide(name: string, loader: () => Promise<unknown>): void {
  loaders.set(name, loader);
}

export function part<T>(name: string): Promise<T> {
  let p = loaded.get(name);
  if (!p) {
    const loader = loaders.get(name);
    if (!loader) return Promise.reject(new Error(`нет части окна «${name}»`));
    p = loader();
    // A part that failed to arrive (the server was away) is asked for again next time.
    p.catch(() => loaded.delete(name));
    loaded.set(name, p);
  }
  return p as Promise<T>;
}
