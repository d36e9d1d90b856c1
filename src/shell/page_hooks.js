// Runs in the page before its own scripts: hands qualifying link clicks to the system's default handler
// and replaces alert and confirm with the window's native dialogs (confirm answers with a promise).
(() => {
  const shell = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pathlyraShell;
  if (!shell) return;
  const call = (name, args) =>
    shell.postMessage({ name, args }).then((reply) => {
      const envelope = JSON.parse(reply);
      if ('error' in envelope) throw envelope.error;
      return envelope.ok;
    });
  const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];

  // Registered on the window in the bubbling phase, so a handler of the page has had its say first.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.hasAttribute('href'));
    if (!anchor) return;
    if (anchor.target.toLowerCase() !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!OPENABLE.includes(url.protocol)) return;
    event.preventDefault();
    call('open_url', { url: url.href }).catch((error) => console.error('open_url failed:', error));
  });

  window.alert = (message) => {
    call('dialog_message', { message: message === undefined ? '' : String(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    call('dialog_confirm', { message: message === undefined ? '' : String(message) }).catch(() => false);
})();
