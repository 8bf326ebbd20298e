import { describe, expect, it } from "vitest";

import {
  applyCommand,
  continueList,
  smallestReplacement,
  type EditState,
  type FormatCommand,
} from "../../src/ts/markdown-edit";
import { MAX_DEPTH, TOO_LONG_SENTENCE, renderInline, renderMarkdown } from "../../src/ts/markdown-render";

// "|" marks the caret, "[" and "]" a selection; the texts hold neither.
function parse(marked: string): EditState {
  if (marked.includes("|")) {
    const at = marked.indexOf("|");
    return { text: marked.replace("|", ""), start: at, end: at };
  }
  const start = marked.indexOf("[");
  const end = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), start, end };
}
function show(s: EditState): string {
  if (s.start === s.end) return s.text.slice(0, s.start) + "|" + s.text.slice(s.start);
  return s.text.slice(0, s.start) + "[" + s.text.slice(s.start, s.end) + "]" + s.text.slice(s.end);
}

describe("formatting commands", () => {
  const cases: Array<[string, FormatCommand, string, string]> = [
    ["bold on a double-clicked word leaves its trailing space outside", "bold", "say [word ]now", "say **[word]** now"],
    ["bold with no selection inserts an empty pair", "bold", "a |b", "a **|**b"],
    ["bold again between an empty pair removes it", "bold", "a **|**b", "a |b"],
    ["a selection wrapped in the marker is unwrapped", "bold", "[**x**]", "[x]"],
    ["markers right around the selection are unwrapped", "bold", "**[x]**", "[x]"],
    ["italic inside a bold pair does not unwrap the bold", "italic", "**[word]**", "**_[word]_**"],
    ["italic unwraps its own underscores", "italic", "_[word]_", "[word]"],
    ["italic does not take an underscore of a longer run", "italic", "__[x]__", "___[x]___"],
    ["a run of only the marker is wrapped, not unwrapped", "bold", "[****]", "**[****]**"],
    ["a selection of white space acts as a caret at its end", "bold", "a[  ]b", "a  **|**b"],
    ["code wraps a word", "code", "run [ls] now", "run `[ls]` now"],
    ["code on two lines fences them and selects inside", "code", "[one\ntwo]", "```\n[one\ntwo]\n```"],
    ["code pressed again at once fences a second time", "code", "```\n[one\ntwo]\n```", "```\n```\n[one\ntwo]\n```\n```"],
    ["code with the fence lines selected removes the fence", "code", "[```\none\ntwo\n```]", "[one\ntwo]"],
    ["bullet marks the non-blank lines of three", "bullet", "[one\n\ntwo]", "[- one\n\n- two]"],
    ["bullet again unmarks them", "bullet", "[- one\n\n- two]", "[one\n\ntwo]"],
    ["bullet starts a list on an empty line", "bullet", "|", "- |"],
    ["numbered replaces bullets with 1. 2. 3.", "numbered", "[- a\n* b\n+ c]", "[1. a\n2. b\n3. c]"],
    ["task replaces a numbered marker, keeping indentation", "task", "  1. |a", "  - [ ] |a"],
    ["quote goes in front of a list, which stays a list", "quote", "[- a\n- b]", "[> - a\n> - b]"],
    ["quote again unquotes", "quote", "> |a", "|a"],
    ["a caret inside the old marker lands after the new one", "numbered", "-| a", "1. |a"],
    ["a selection that ends at a line's start leaves that line out", "bullet", "[a\n]b", "[- a\n]b"],
    ["heading cycles none to #", "heading", "Ti|tle", "# Ti|tle"],
    ["heading cycles # to ##", "heading", "# Ti|tle", "## Ti|tle"],
    ["heading cycles ### to none", "heading", "### Ti|tle", "Ti|tle"],
    ["a first line at level 4 goes to none", "heading", "#### |T", "|T"],
    ["heading over several lines leaves blank ones alone", "heading", "[a\n\n  b]", "[# a\n\n# b]"],
  ];
  it.each(cases)("%s", (_name, command, before, after) => {
    expect(show(applyCommand(parse(before), command))).toBe(after);
  });
});

describe("Enter in a list", () => {
  const cases: Array<[string, string, string | null]> = [
    ["a bullet continues with its character", "* a|", "* a\n* |"],
    ["a task opens unchecked with its bullet", "+ [x] done|", "+ [x] done\n+ [ ] |"],
    ["a numbered item keeps its delimiter", "4) a|", "4) a\n5) |"],
    ["a quote continues", "> said|", "> said\n> |"],
    ["indentation is kept", "  - a|", "  - a\n  - |"],
    [
      "Enter after a third item renumbers the old fourth to 5",
      "1. a\n2. b\n3. c|\n4. d",
      "1. a\n2. b\n3. c\n4. |\n5. d",
    ],
    [
      "renumbering steps over deeper lines and stops at a blank line",
      "1. a|\n   - x\n2. b\n\n3. c",
      "1. a\n2. |\n   - x\n3. b\n\n3. c",
    ],
    ["renumbering stops at a line that is not an item", "1. a|\nplain\n2. b", "1. a\n2. |\nplain\n2. b"],
    ["an empty item ends the list without adding a line", "- a\n- |", "- a\n|"],
    ["a line without a marker is an ordinary newline", "plain|", null],
    ["a caret inside the marker is an ordinary newline", "-| a", null],
    ["a selection is an ordinary newline", "- [a]", null],
  ];
  it.each(cases)("%s", (_name, before, after) => {
    const result = continueList(parse(before));
    expect(result === null ? null : show(result)).toBe(after);
  });
});

describe("the smallest replacement", () => {
  it.each([
    ["abc", "abXc", { from: 2, to: 2, insert: "X" }],
    ["- a", "a", { from: 0, to: 2, insert: "" }],
    ["same", "same", { from: 4, to: 4, insert: "" }],
    ["aaa", "aaaa", { from: 3, to: 3, insert: "a" }],
  ])("%s → %s", (before, after, expected) => {
    const r = smallestReplacement(before, after);
    expect(r).toEqual(expected);
    expect(before.slice(0, r.from) + r.insert + before.slice(r.to)).toBe(after);
  });
});

describe("the renderer is safe by construction", () => {
  const cases: Array<[string, string, string]> = [
    ["a script tag is text", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
    ["quotes and ampersands are escaped", `a "b" & 'c'`, "<p>a &quot;b&quot; &amp; &#39;c&#39;</p>"],
    ["a javascript link shows only its label", "[click](javascript:alert(1))", '<p><span class="md-link">click</span></p>'],
    [
      "an https link shows its address as text",
      "[site](https://x.test/a)",
      '<p><span class="md-link">site</span><span class="md-link-address"> [https://x.test/a]</span></p>',
    ],
    ["a link with an empty label shows its address", "[](mailto:a@b.test)", '<p><span class="md-link">mailto:a@b.test</span></p>'],
    [
      "an image is never loaded",
      '![a cat](https://x.test/c.png "t")',
      '<p><span class="md-image" title="Images are not loaded in preview">[image: a cat]</span></p>',
    ],
    ["an image without alt text", "![](x.png)", '<p><span class="md-image" title="Images are not loaded in preview">[image]</span></p>'],
    ["an attribute breakout stays text", `[x](https://a.test/"onmouseover="y)`, '<p><span class="md-link">x</span><span class="md-link-address"> [https://a.test/&quot;onmouseover=&quot;y]</span></p>'],
    ["raw html in a heading is text", "# <b>hi</b> ##", "<h1>&lt;b&gt;hi&lt;/b&gt;</h1>"],
    ["code spans escape and hold no markdown", "`**<i>**`", "<p><code>**&lt;i&gt;**</code></p>"],
    ["an unclosed code run is text", "a ``b` c", "<p>a ``b` c</p>"],
    ["emphasis, strong and strike", "**b** *i* _u_ ~~s~~", "<p><strong>b</strong> <em>i</em> <em>u</em> <del>s</del></p>"],
    ["underscores inside a word are not emphasis", "snake_case_name", "<p>snake_case_name</p>"],
    ["emphasis needs non-space ends", "a * b * c", "<p>a * b * c</p>"],
    ["a fence keeps its lines as escaped code", "```\n<x>\n# no\n```", "<pre><code>&lt;x&gt;\n# no</code></pre>"],
    ["an unclosed fence runs to the end", "~~~\na\nb", "<pre><code>a\nb</code></pre>"],
    ["a heading of # only is empty", "#", "<h1></h1>"],
    ["closing hashes go with the blanks before them", "## a b \t ###", "<h2>a b</h2>"],
    ["only the last closing run goes", "# a # #", "<h1>a #</h1>"],
    ["hashes joined to the text stay", "# C#", "<h1>C#</h1>"],
    ["a long blank run before the text's end stays", `# T${" ".repeat(50)}x`, `<h1>T${" ".repeat(50)}x</h1>`],
    ["a thematic break", "* * *", "<hr>"],
    ["a quote holds blocks", "> # t\n> a", "<blockquote><h1>t</h1><p>a</p></blockquote>"],
    ["paragraph lines stay lines", "one\n  two", "<p>one<br>two</p>"],
    ["an ordered list states its first number", "3. a\n4. b", '<ol start="3"><li>a</li><li>b</li></ol>'],
    [
      "a task list with a checked box",
      "- [ ] a\n- [x] b",
      '<ul><li class="md-task"><input type="checkbox" disabled> a</li><li class="md-task"><input type="checkbox" disabled checked> b</li></ul>',
    ],
    ["an item owns its deeper lines", "- a\n  - b\n- c", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"],
    ["lists of another kind are separate lists", "- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"],
    ["tables and setext headings are text", "a | b\n---", "<p>a | b</p><hr>"],
    ["CR LF and lone CR become LF", "a\r\nb\rc", "<p>a<br>b<br>c</p>"],
  ];
  it.each(cases)("%s", (_name, note, html) => {
    expect(renderMarkdown(note)).toBe(html);
  });

  it("produces only the fixed tags and attributes, whatever the note holds", () => {
    const hostile = [
      `<img src=x onerror=alert(1)>`,
      `[a](javascript:void(0) "t")`,
      `![x](https://evil.test/p.png)`,
      `<a href="https://x">y</a>`,
      `**<svg onload=1>**`,
      "> - [x] <iframe>",
      "`<style>`",
    ].join("\n\n");
    const doc = new DOMParser().parseFromString(`<div>${renderMarkdown(hostile)}</div>`, "text/html");
    const allowed = new Set(["DIV", "P", "BR", "H1", "H2", "H3", "H4", "H5", "H6", "HR", "BLOCKQUOTE", "UL", "OL", "LI", "INPUT", "PRE", "CODE", "STRONG", "EM", "DEL", "SPAN"]);
    for (const el of Array.from(doc.body.querySelectorAll("*"))) {
      expect(allowed.has(el.tagName)).toBe(true);
      for (const attr of Array.from(el.attributes)) {
        expect(["start", "type", "disabled", "checked", "class", "title"]).toContain(attr.name);
      }
    }
    expect(doc.body.querySelectorAll("a, img, script, iframe, svg, style").length).toBe(0);
  });

  it("a note over the cap is shown whole as plain text after the sentence", () => {
    const note = "# x <b>\n".repeat(31_250); // 250,000 characters
    const html = renderMarkdown(note);
    expect(html.startsWith(`<p class="md-too-long">${TOO_LONG_SENTENCE}</p><pre><code># x &lt;b&gt;`)).toBe(true);
    expect(html).not.toContain("<h1>");
  });

  it("a line over the cap is one escaped paragraph, never parsed", () => {
    const line = "**a** <".repeat(4_286); // 30,002 characters
    expect(renderMarkdown(line)).toBe(`<p>${line.replace(/</g, "&lt;")}</p>`);
  });

  it("nesting deeper than the cap is one escaped paragraph", () => {
    const deep = ">".repeat(MAX_DEPTH + 3) + " <b>a\n" + ">".repeat(MAX_DEPTH + 3) + " b";
    const html = renderMarkdown(deep);
    expect(html).toContain("<p>&gt;&gt; &lt;b&gt;a<br>&gt;&gt; b</p>");
    expect(html.split("<blockquote>").length - 1).toBe(MAX_DEPTH + 1);
  });

  // Ten headings whose blank run ends in text, not closing hashes: a pattern
  // that retried the run from each of its starts took seconds at 16,000.
  // The fastest of several runs is compared: a busy machine only ever slows
  // a run down, and it would have to slow every run of the long text alone.
  it("a heading with a long blank run renders in time linear in its length", () => {
    const note = (blanks: number) => Array.from({ length: 10 }, () => `# T${" ".repeat(blanks)}x`).join("\n");
    const fastest = (text: string) => {
      let best = Infinity;
      for (let run = 0; run < 9; run++) {
        const start = performance.now();
        renderMarkdown(text);
        best = Math.min(best, performance.now() - start);
      }
      return best;
    };
    const small = note(2_000);
    const large = note(16_000);
    expect(renderMarkdown(large)).toContain(`<h1>T${" ".repeat(16_000)}x</h1>`);
    fastest(small); // warmed up alike
    fastest(large);
    // Eight times the text: about eight times the work, sixty-four if quadratic.
    expect(fastest(large) / Math.max(fastest(small), 0.05)).toBeLessThan(24);
  });

  it("candidates that never close give up as text within their bounds", () => {
    const open = "[" + "a".repeat(600) + "](x)";
    expect(renderInline(open)).toBe(open);
    // Unclosed runs come back as the text they were.
    expect(renderInline("*b a ".repeat(4_000))).toBe("*b a ".repeat(4_000));
    expect(renderInline("[a](" + "(b".repeat(5_000))).toBe("[a](" + "(b".repeat(5_000));
  });
});
