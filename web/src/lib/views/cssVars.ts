// Dynamic styles go through the element's style object: the page's security
// policy refuses style attributes written into the markup.
export type Vars = Record<string, string | number | null | undefined>;

function apply(node: HTMLElement | SVGElement, vars: Vars, previous: Vars): void {
  for (const key of Object.keys(previous)) if (!(key in vars)) node.style.removeProperty(key);
  for (const [key, value] of Object.entries(vars)) {
    if (value === null || value === undefined) node.style.removeProperty(key);
    else node.style.setProperty(key, String(value));
  }
}

export function cssVars(node: HTMLElement | SVGElement, vars: Vars) {
  let current = vars;
  apply(node, vars, {});
  return {
    update(next: Vars) {
      apply(node, next, current);
      current = next;
    },
  };
}
