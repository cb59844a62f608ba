// The page editor as the rest of the front end sees it. The editor owns
// everything inside a page (blocks, marks, paste, drag, block menu); the
// shell owns the page's life around it (loading, autosave, stale saves,
// offline copies, uploads through the server).

// A block of the page exactly as the server's JSON form gives it (GET
// /api/page "blocks") and takes it back (POST /api/page/save "blocks").
// The editor's model module narrows this into precise types.
export type BlockJson = Record<string, unknown>;

export interface LinkTarget {
  title: string;          // page title (or heading text for an anchor)
  href: string;           // what a link to it holds in the page text
  section?: string;       // section title, for grouping in the dialog
  anchor?: boolean;       // a heading inside a page
}

// A variable of the project (with the document's overrides): its forms in
// order, the first being the one a token without a form takes. A form of
// a variable with one value is named "".
export interface VariableDef {
  name: string;
  forms: [string, string][];
}

export interface PageEditorOptions {
  blocks: BlockJson[];
  // After each transaction that changes the document (typing included).
  onChange: () => void;
  // Uploads an image file through the server and answers what a figure's
  // source is to hold; the editor places the figure where it was dropped.
  uploadImage: (file: File) => Promise<{ src: string }>;
  // The pages and headings a link may point to (asked when the dialog opens).
  linkTargets: () => Promise<LinkTarget[]>;
  // The address at which the browser shows an image named in the page.
  imageUrl: (src: string) => string;
  // The project's fragments to choose from, one fragment's title and blocks
  // (null when there is none of that name), and opening one to edit it.
  fragments?: () => Promise<{ slug: string; title: string }[]>;
  fragment?: (name: string) => Promise<{ title: string; blocks: BlockJson[] } | null>;
  openFragment?: (name: string) => void;
  // Where a link leads: the target's title, and whether the document lacks it.
  linkInfo?: (href: string) => { title: string; broken: boolean };
  // Follows a link: another page of the document, or an address outside.
  openLink?: (href: string) => void;
  // Opens the search and replacement across the whole document with a query.
  findInDocument?: (query: string) => void;
  readOnly?: boolean;
  // The variables a page may name (for the chips and the "/" menu).
  variables?: () => VariableDef[];
}

export interface PageEditor {
  getBlocks(): BlockJson[];            // the document as blocks, lossless
  setBlocks(blocks: BlockJson[]): void; // replaces the document (history cleared)
  focus(): void;
  selectBlock(index: number): void;    // scrolls to and selects a top-level block
  find(query: string): boolean;        // opens the find bar on it: hits marked, the first shown; false when none
  refreshVariables(): void;            // redraws the chips after the variables changed
  destroy(): void;
}

// Implemented in ./index.ts:
//   export function createPageEditor(container: HTMLElement, opts: PageEditorOptions): PageEditor;
