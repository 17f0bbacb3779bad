// Window presence: the core takes an open event stream on /api/window as the sign that a planner
// window is showing. Nothing is read from it and nothing is sent on unload; the core watches the
// connection itself.

let workspaceConnection: EventSource | null = null;

/** Opens the connection unless one exists that is not closed. */
export function openPresence(): void {
  if (workspaceConnection && workspaceConnection.readyState !== EventSource.CLOSED) return;
  workspaceConnection = new EventSource('/api/window');
}

export function closePresence(): void {
  workspaceConnection?.close();
  workspaceConnection = null;
}

/** Keeps the connection in step with the page being shown, back-forward cache included. */
export function watchPresence(): void {
  window.addEventListener('pageshow', openPresence);
  window.addEventListener('pagehide', closePresence);
}
