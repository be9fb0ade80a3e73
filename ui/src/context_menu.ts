// Keeps the browser's own context menu from opening anywhere on the document.
export function guardContextMenu(doc: Document = document): () => void {
  const cancel = (event: Event) => event.preventDefault();
  doc.addEventListener('contextmenu', cancel);
  return () => doc.removeEventListener('contextmenu', cancel);
}
