// Moves the real browser window through the DevTools protocol; page-level
// APIs only resize the viewport.
export async function placeWindow(context, page, rect) {
  const cdp = await context.newCDPSession(page);
  try {
    const { windowId } = await cdp.send('Browser.getWindowForTarget');
    const { bounds } = await cdp.send('Browser.getWindowBounds', { windowId });
    if (bounds.windowState && bounds.windowState !== 'normal') {
      await cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } });
    }
    await cdp.send('Browser.setWindowBounds', {
      windowId,
      bounds: { left: rect.x, top: rect.y, width: rect.width, height: rect.height },
    });
    const after = (await cdp.send('Browser.getWindowBounds', { windowId })).bounds;
    return { windowId, x: after.left, y: after.top, width: after.width, height: after.height };
  } finally {
    await cdp.detach().catch(() => {});
  }
}
