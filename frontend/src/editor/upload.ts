// Pictures that arrive as files (a screenshot pasted from the clipboard,
// image files dropped on the page, files chosen from the block menu) go up
// through the shell's upload and come back as figures where they arrived.
// Until then a placeholder holds the place, moving with the text around it.
import { Plugin, PluginKey, NodeSelection } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { insertPoint } from "prosemirror-transform";
import { nodes } from "./schema";
import { underPreviousStep } from "./commands";
import { h } from "../ui/dom";
import type { EditorContext } from "./views";

type Action = { add: { id: object; pos: number; name: string } } | { remove: object };

const key = new PluginKey<DecorationSet>("vk-upload");

const IMAGE_TYPES = /^image\/(png|jpeg|gif|webp|svg\+xml|avif)$/;

export function imageFiles(list: FileList | File[] | null | undefined): File[] {
  return [...(list ?? [])].filter((f) => IMAGE_TYPES.test(f.type));
}

// Where a figure goes for a drop at `pos`: there when a block may stand
// there, else before the block the drop hit when it hit its start, and after
// it otherwise (a drop in the middle of a sentence does not cut it in two).
export function figurePoint(doc: PMNode, pos: number): number {
  const direct = insertPoint(doc, pos, nodes.figure);
  if (direct !== null) return direct;
  const $pos = doc.resolve(pos);
  for (let d = $pos.depth; d > 0; d--) {
    const parent = $pos.node(d - 1);
    const index = $pos.index(d - 1);
    if (parent.canReplaceWith(index + 1, index + 1, nodes.figure)) return $pos.after(d);
  }
  return doc.content.size;
}

function findPlaceholder(view: EditorView, id: object): number | null {
  const found = key.getState(view.state)?.find(undefined, undefined, (spec) => spec.id === id);
  return found && found.length ? found[0].from : null;
}

// Uploads the files one after another and puts a figure for each where the
// files arrived, in their order.
export function uploadImages(ctx: EditorContext, view: EditorView, files: File[], pos: number): void {
  const tasks = files.map((file) => {
    const id = {};
    return { file, id };
  });
  const tr = view.state.tr;
  for (const t of tasks) tr.setMeta(key, { add: { id: t.id, pos, name: t.file.name } } satisfies Action);
  // One placeholder each, in order: later ones are added after earlier ones.
  view.dispatch(tr);
  for (const { file, id } of tasks) {
    ctx.opts
      .uploadImage(file)
      .then(({ src }) => {
        if (view.isDestroyed) return;
        const at = findPlaceholder(view, id);
        const remove = view.state.tr.setMeta(key, { remove: id } satisfies Action);
        if (at === null) return view.dispatch(remove);
        const figure = nodes.figure.create({ images: [{ src, alt: "" }] });
        const where = underPreviousStep(remove, remove.doc.resolve(at)) ?? figurePoint(remove.doc, at);
        remove.insert(where, figure);
        remove.setSelection(NodeSelection.create(remove.doc, where));
        view.dispatch(remove.scrollIntoView());
      })
      .catch((e: unknown) => {
        if (view.isDestroyed) return;
        view.dispatch(view.state.tr.setMeta(key, { remove: id } satisfies Action));
        const message = e instanceof Error && e.message ? e.message : "сервер не ответил";
        ctx.notify?.(`Не удалось загрузить «${file.name}»: ${message}`);
      });
  }
}

export function imageDrops(ctx: EditorContext): Plugin {
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, set) {
        set = set.map(tr.mapping, tr.doc);
        const action = tr.getMeta(key) as Action | undefined;
        if (action && "add" in action) {
          const { id, pos, name } = action.add;
          const widget = h("span", { class: "vk-upload", role: "status" }, `Загрузка «${name}»…`);
          set = set.add(tr.doc, [Decoration.widget(Math.min(pos, tr.doc.content.size), widget, { id, side: 1 })]);
        } else if (action && "remove" in action) {
          set = set.remove(set.find(undefined, undefined, (spec) => spec.id === action.remove));
        }
        return set;
      },
    },
    props: {
      decorations: (state) => key.getState(state),
      handlePaste(view, e) {
        const files = imageFiles(e.clipboardData?.files);
        if (!files.length || view.state.selection.$from.parent.type.spec.code) return false;
        // A screenshot comes as a file (often beside an HTML copy of itself).
        uploadImages(ctx, view, files, view.state.selection.from);
        return true;
      },
      handleDOMEvents: {
        // Before the editor's own drop handling, which would read the files
        // as text to insert.
        drop(view, event) {
          const files = imageFiles(event.dataTransfer?.files);
          if (!files.length || !view.editable) return false;
          event.preventDefault();
          const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
          uploadImages(ctx, view, files, at ? at.pos : view.state.selection.from);
          return true;
        },
      },
    },
    view(view) {
      const input = h("input", { type: "file", accept: "image/*", multiple: "", hidden: "", "aria-hidden": "true", tabindex: "-1" });
      view.dom.parentElement?.appendChild(input);
      let at = 0;
      let one: ((file: File) => void) | null = null;
      input.addEventListener("change", () => {
        const files = imageFiles(input.files);
        if (one && files.length) one(files[0]);
        else if (files.length) uploadImages(ctx, view, files, at);
        one = null;
        input.value = "";
      });
      ctx.pickImages = (pos?: number) => {
        at = pos ?? view.state.selection.from;
        one = null;
        input.multiple = true;
        input.click();
      };
      ctx.pickFile = (then) => {
        one = then;
        input.multiple = false;
        input.click();
      };
      return { destroy: () => input.remove() };
    },
  });
}
