// A button that cannot act just now (its work is running, or there is nothing
// to do yet) but stays in the page's focus: a disabled button would drop the
// keyboard's focus to the window the moment it was pressed, and the writer
// would start over from the top. Spread on the button in place of `disabled`
// and `onClick`.
export function busyButton(busy: boolean, run: () => void) {
  return {
    "aria-disabled": busy || undefined,
    onClick: () => {
      if (!busy) run();
    },
  };
}
