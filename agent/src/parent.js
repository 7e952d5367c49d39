// Exits with the app: polls the parent's pid, since a killed app cannot say goodbye.
export function watchParent(pid, onGone, intervalMs = 1000) {
  if (!Number.isInteger(pid) || pid <= 0) return null;
  const timer = setInterval(() => {
    try {
      process.kill(pid, 0);
    } catch (err) {
      if (err.code === 'ESRCH') {
        clearInterval(timer);
        onGone();
      }
    }
  }, intervalMs);
  timer.unref();
  return timer;
}
