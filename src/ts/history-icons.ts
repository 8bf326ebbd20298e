// The row's inline icons, drawn in the current text colour. Each is one empty
// element whose shape is a mask (styles.css): a History page of 200 rows
// carries six icons a row, and outline drawings of three to five nodes each
// were most of what the engine had to style.
const icon = (name: string) => `<span class="row-icon row-icon-${name}" aria-hidden="true"></span>`;

export const ICON_COPY = icon("copy");
export const ICON_DELETE = icon("delete");
export const ICON_RULE = icon("rule");
export const ICON_PENCIL = icon("pencil");
export const ICON_CLOSE = icon("close");
export const ICON_NOTE = icon("note");
export const ICON_SAVED = icon("saved");
export const ICON_PROMPT = icon("prompt");

// Each icon's markup is parsed once per document and cloned after that:
// parsing markup for every button of every row costs more than the row.
const iconCache = new Map<string, { doc: Document; fragment: DocumentFragment }>();

export function iconNode(doc: Document, markup: string): Node {
  let known = iconCache.get(markup);
  if (!known || known.doc !== doc) {
    const template = doc.createElement("template");
    template.innerHTML = markup;
    known = { doc, fragment: template.content };
    iconCache.set(markup, known);
  }
  return doc.importNode(known.fragment, true);
}
