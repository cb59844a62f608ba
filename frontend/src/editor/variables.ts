// Variables on the canvas: a token shows as a chip holding its value (a
// chip of a name the project does not define looks broken), and the "/"
// menu offers every defined variable and form.
import type { Node as PMNode } from "prosemirror-model";
import type { Command } from "prosemirror-state";
import type { NodeView } from "prosemirror-view";
import type { VariableDef } from "./contract";
import { varSource } from "./inline";
import { nodes } from "./schema";
import { h } from "../ui/dom";
import type { EditorContext } from "./views";

export function valueOf(defs: VariableDef[], name: string, form: string): string | null {
  const def = defs.find((d) => d.name === name);
  if (!def || !def.forms.length) return null;
  if (!form) return def.forms[0][1];
  return def.forms.find(([f]) => f === form)?.[1] ?? null;
}

class VariableView implements NodeView {
  dom: HTMLElement;
  constructor(node: PMNode, ctx: EditorContext) {
    const name = node.attrs.name as string;
    const form = node.attrs.form as string;
    const token = varSource(name, form);
    const value = valueOf(ctx.opts.variables?.() ?? [], name, form);
    this.dom = h(
      "span",
      {
        class: value === null ? "vk-var vk-var-broken" : "vk-var",
        contenteditable: "false",
        "data-var": name,
        "data-form": form,
        title: value === null ? `${token}: такой переменной нет в настройках` : `Переменная ${token}`,
      },
      value ?? token,
    );
  }
  stopEvent(): boolean {
    return false;
  }
  ignoreMutation(): boolean {
    return true;
  }
}

export function variableView(ctx: EditorContext) {
  return (node: PMNode) => new VariableView(node, ctx);
}

export function insertVariable(name: string, form: string): Command {
  return (state, dispatch) => {
    const { $from } = state.selection;
    if (!$from.parent.inlineContent || $from.parent.type.spec.code) return false;
    dispatch?.(state.tr.replaceSelectionWith(nodes.variable.create({ name, form }), true).scrollIntoView());
    return true;
  };
}

export interface VariableChoice {
  title: string;
  hint: string;
  words: string;
  run: () => Command;
}

// One choice per variable and per further form of it.
export function variableChoices(ctx: EditorContext): VariableChoice[] {
  const out: VariableChoice[] = [];
  for (const def of ctx.opts.variables?.() ?? []) {
    def.forms.forEach(([form, value], i) => {
      const asked = i === 0 ? "" : form;
      out.push({
        title: asked ? `${def.name}, ${form}` : def.name,
        hint: `Переменная: ${value}`,
        words: `переменная variable ${def.name} ${form} ${value}`.toLowerCase(),
        run: () => insertVariable(def.name, asked),
      });
    });
  }
  return out;
}
