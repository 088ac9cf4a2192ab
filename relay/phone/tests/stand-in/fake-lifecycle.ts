// The stand-in link drives its own states; nothing of the page's lifecycle reaches it.
export function attachLifecycle(_link: unknown, _win: unknown): void {}
