"""Programs a suite starts in the background and must not leave behind."""

import subprocess

END_GRACE_SECONDS = 2.0


def end(process, grace_seconds=END_GRACE_SECONDS):
    """Ends `process` (None: nothing was started), asking first and then
    making sure."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace_seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Started:
    """A context that starts its programs on entry and ends them on exit,
    also those it started when its start fails half-way."""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_exc):
        self.close()
