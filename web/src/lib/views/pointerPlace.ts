// Where the pointer was last seen in the page; nothing once it left it. The
// controller asks whether that place lies over the pelora as it is drawn now.
export class PointerPlace {
  private last: { x: number; y: number } | null = null;
  private readonly note = (e: PointerEvent) => (this.last = { x: e.clientX, y: e.clientY });
  private readonly forget = () => (this.last = null);

  /** Whether the element drawn at the pointer's last place lies inside `el`. */
  isOver(el: Element | undefined): boolean {
    const at = this.last && document.elementFromPoint(this.last.x, this.last.y);
    return !!at && !!el?.contains(at);
  }

  /** Follows the pointer until the returned function is called. */
  listen(): () => void {
    const options = { capture: true, passive: true } as const;
    for (const name of ['pointermove', 'pointerdown'] as const) window.addEventListener(name, this.note, options);
    document.documentElement.addEventListener('mouseleave', this.forget);
    return () => {
      for (const name of ['pointermove', 'pointerdown'] as const) window.removeEventListener(name, this.note, options);
      document.documentElement.removeEventListener('mouseleave', this.forget);
    };
  }
}
