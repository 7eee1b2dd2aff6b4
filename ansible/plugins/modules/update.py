#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: update
short_description: Write a firmware image into the devices of one line
version_added: "1.0.0"
description:
  - Runs C(korvane-direct) (named devices) or C(korvane --all) (a search with an
    allow-list) on the site host, and returns what became of each device.
  - The verdict comes from the run's report (C(--report)), never from the
    program's texts. Each run of the module has a report file of its own, so two
    runs on one host never read each other's. When the program refuses the
    whole run before it contacts any device (a host that is not on the
    allow-list answered, the ledger cannot be used, the image is not the one
    I(sha256) names), no report exists; the reason is then taken from the
    program's one C(refused) event.
  - Images longer than the largest one a device takes are refused, not cut.
  - The task fails when any device failed, was not found, or was not reached,
    when a host that is not on the allow-list answered the search, or when the
    report says an image other than the one I(sha256) names was sent; C(msg)
    names each device and why.
options:
  image:
    description: Path of the firmware image on the site host.
    type: path
    required: true
  sha256:
    description:
      - The image's expected SHA-256, in hexadecimal. The program checks the
        bytes it read, the ones it sends (C(--expect-sha256)); when they differ,
        nothing is sent to any device and the task fails. The task also fails
        when the run's report names another image, or none while devices were
        written.
    type: str
  devices:
    description:
      - Addresses or host names of the devices.
      - With I(discover=false), the devices to write.
      - With I(discover=true), the allow-list. Every device on it must answer the
        search and no other host may; a listed device that does not answer is
        C(not-found).
    type: list
    elements: str
    required: true
  discover:
    description:
      - Find the devices with the discovery edition's search (C(korvane --all))
        instead of naming them to the direct edition.
    type: bool
    default: false
  interface:
    description: With I(discover=true), the line's interface to search on (C(all) for every one).
    type: str
  wait:
    description: With I(discover=true), how long to listen for answers, in seconds.
    type: float
  jobs:
    description: How many devices are written at once.
    type: int
  timeout:
    description:
      - Seconds for the whole run, all devices together. When they pass, every
        connection is closed and the devices still running are C(timeout).
    type: float
  ledger:
    description:
      - Path of the ledger on the site host, an SQLite database that records
        every device's run. Made when missing.
    type: path
  skip_current:
    description:
      - Leave alone, without a connection, each device whose last run in the
        I(ledger) wrote this image into the same unit (same MAC address).
      - Defaults to true when I(ledger) is set. Needs I(ledger).
    type: bool
  label:
    description: A name for the run, kept in the report and the ledger (for example the site and line).
    type: str
  report:
    description:
      - Where to keep a copy of the run's report on the site host, replacing the
        one there; a path that exists and is not a regular file is refused
        before anything is sent. The task returns its own run's report whatever
        another run keeps at the same path. Without it the report is only
        returned.
    type: path
  bin_dir:
    description: Folder that holds C(korvane) and C(korvane-direct).
    type: path
    default: /usr/bin
notes:
  - C(changed) when any device may have been written - a block went out to it
    (C(updated), a partial image, an update the ledger could not record) or,
    when the program ended without a report, its run began and never ended -
    and in check mode when any device would be. A run that left every device
    C(current) is not changed.
  - Check mode is the program's dry run (C(--dry-run)). The image is read and
    checked, the devices are resolved or searched for (the search writes nothing),
    the allow-list and I(skip_current) apply, and no connection is opened to any
    device. Each device that would be written is C(would-update).
  - The discovery edition broadcasts its search on the site's network; run it
    only on the line it is meant for, with I(interface) when the host has several.
author:
  - Korvane developers
'''

EXAMPLES = r'''
- name: Write the image into the three devices of line 3
  korvane.fleet.update:
    image: /var/lib/korvane/fw-2.4.bin
    sha256: "{{ image_sha256 }}"
    devices: [10.0.3.11, 10.0.3.12, 10.0.3.13]
    ledger: /var/lib/korvane/ledger.db
    label: plant-b line-3
    timeout: 600
  register: line3

- name: Search line 4 and write every device, refusing any host not on the list
  korvane.fleet.update:
    image: /var/lib/korvane/fw-2.4.bin
    discover: true
    interface: eth1
    devices: [10.0.4.21, 10.0.4.22]
    ledger: /var/lib/korvane/ledger.db

- name: What would be written (nothing is sent)
  korvane.fleet.update:
    image: /var/lib/korvane/fw-2.4.bin
    devices: "{{ line_devices }}"
  check_mode: true
'''

RETURN = r'''
msg:
  description:
    - What became of the run, for a person. On failure it names each device that
      did not succeed and why, or why nothing was written.
  returned: always
  type: str
  sample: "1 of 3 devices did not succeed: 10.0.3.12 failed at block 100 (transfer, no-answer); it may hold a partial image"
rc:
  description: The program's exit status (see the Korvane README); negative when a signal ended it.
  returned: when the program ran
  type: int
  sample: 1
stderr:
  description: What the program wrote for a person (the image, the devices, a table of results, hints).
  returned: when the program ran
  type: str
  sample: "image fw-2.4.bin: 70000 bytes, sha256 d7299e33..."
cmd:
  description: The command that ran.
  returned: when the program ran
  type: list
  elements: str
  sample: [/usr/bin/korvane-direct, --devices-from, /tmp/ansible-tmp/devices.txt, --no-cut, --json=results,
           --report, /tmp/ansible-tmp/report.json, --, /var/lib/korvane/fw-2.4.bin]
devices:
  description:
    - One entry per device, in the order they were named or answered.
    - Empty when the program wrote no report and refused no host.
  returned: when the program ran
  type: list
  elements: dict
  sample:
    - address: 10.0.3.12
      mac: "02:00:00:00:00:0c"
      result: failed
      ok: false
      bytes: 12672
      total: 70000
      elapsed_ms: 10034
      stage: transfer
      cause: no-answer
      block: 100
      partial: true
  contains:
    address:
      description: The device's IPv4 address.
      type: str
      sample: 10.0.3.12
    mac:
      description: Its MAC address, known only with I(ledger) and on the host's own segment.
      type: str
      sample: "02:00:00:00:00:0c"
    result:
      description:
        - C(updated) written and confirmed; C(current) left alone, the ledger says
          it holds this image; C(would-update) check mode; C(failed) the update
          stopped after it began; C(not-found) did not answer the search or could
          not be resolved; C(refused) answered the search without being on the
          allow-list, so nothing was written on this line; or another result of
          the program's report (C(not-reached), C(timeout), C(interrupted),
          C(file-refused), C(not-recorded)).
      type: str
      sample: failed
    ok:
      description: Whether this result counts as a success.
      type: bool
      sample: false
    bytes:
      description: Image bytes the device confirmed.
      type: int
      sample: 12672
    total:
      description: The image's length.
      type: int
      sample: 70000
    elapsed_ms:
      description: The device's run, in milliseconds.
      type: int
      sample: 10034
    stage:
      description: Where the device's run stopped (for example C(connection), C(transfer)); null on success.
      type: str
      sample: transfer
    cause:
      description: Why it stopped (for example C(no-answer), C(refused), C(timeout)); null on success.
      type: str
      sample: no-answer
    block:
      description: The block that failed, counted from 1.
      type: int
      sample: 100
    partial:
      description: A block went out and the update did not succeed; the device may hold part of the image.
      type: bool
      sample: true
summary:
  description:
    - The run as a whole. When the program wrote no report, only C(exit_status),
      and C(counts) when it refused the run.
  returned: when the program ran
  type: dict
  sample: {"counts": {"updated": 2, "failed": 1}, "exit_status": 1, "label": "plant-b line-3",
           "sha256": "d7299e33110127eb33961243777e37814fc9b1761e27a5f22db5f8f7e6af61bf",
           "started": "2026-12-15T18:27:38.123Z", "ended": "2026-12-15T18:27:48.301Z"}
  contains:
    counts:
      description: How many devices have each result.
      type: dict
      sample: {"updated": 2, "failed": 1}
    exit_status:
      description: The program's exit status.
      type: int
      sample: 1
    sha256:
      description: SHA-256 of the image bytes sent (or that would be).
      type: str
      sample: d7299e33110127eb33961243777e37814fc9b1761e27a5f22db5f8f7e6af61bf
    label:
      description: The run's label.
      type: str
      sample: plant-b line-3
    started:
      description: When the run started, ISO 8601 in UTC.
      type: str
      sample: "2026-12-15T18:27:38.123Z"
    ended:
      description: When it ended.
      type: str
      sample: "2026-12-15T18:27:48.301Z"
report:
  description: The program's report as it wrote it (docs/json-report.md in the Korvane sources).
  returned: when the program wrote one
  type: dict
  sample: {"schema": 1, "label": "plant-b line-3",
           "image": {"name": "fw-2.4.bin", "length": 70000, "file_bytes": 70000, "sha256": "d7299e33..."},
           "started": "2026-12-15T18:27:38.123Z", "ended": "2026-12-15T18:27:38.301Z",
           "devices": [{"address": "10.0.3.11", "mac": null, "result": "updated", "exit_status": 0,
                        "bytes": 70000, "total": 70000, "elapsed_ms": 156, "stage": null, "cause": null,
                        "block": null, "may_hold_partial_image": false}],
           "counts": {"updated": 1}, "exit_status": 0}
'''

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule

SUCCESSES = frozenset(['updated', 'current', 'would-update'])
DIRECT = 'korvane-direct'
DISCOVERY = 'korvane'


def command_line(params, list_file, report_file, check_mode):
    """The program and its arguments for these options."""
    program = DISCOVERY if params['discover'] else DIRECT
    argv = [os.path.join(params['bin_dir'], program)]
    if params['discover']:
        argv += ['--all', '--expect-devices', list_file]
        if params['interface']:
            argv += ['--interface', params['interface']]
        if params['wait'] is not None:
            argv += ['--wait', str(params['wait'])]
    else:
        argv += ['--devices-from', list_file]
    if params['jobs'] is not None:
        argv += ['--jobs', str(params['jobs'])]
    if params['timeout'] is not None:
        argv += ['--timeout', str(params['timeout'])]
    if params['ledger']:
        argv += ['--ledger', params['ledger']]
        if params['skip_current']:
            argv.append('--skip-current')
    if params['label']:
        argv += ['--label', params['label']]
    if check_mode:
        argv.append('--dry-run')
    if params['sha256']:
        argv += ['--expect-sha256', expected_sha256(params)]
    argv += ['--no-cut', '--json=results', '--report', report_file, '--', params['image']]
    return argv


def device_entry(device):
    """One device of the report, as the module returns it."""
    return {
        'address': device['address'],
        'mac': device.get('mac'),
        'result': device['result'],
        'ok': device['result'] in SUCCESSES,
        'bytes': device.get('bytes'),
        'total': device.get('total'),
        'elapsed_ms': device.get('elapsed_ms'),
        'stage': device.get('stage'),
        'cause': device.get('cause'),
        'block': device.get('block'),
        'partial': bool(device.get('may_hold_partial_image')),
    }


def expected_sha256(params):
    """The SHA-256 asked for, as the program and its report write it; None without one."""
    return params['sha256'].strip().lower() if params['sha256'] else None


def summary_of(report):
    image = report.get('image') or {}
    return {
        'counts': report.get('counts', {}),
        'exit_status': report.get('exit_status'),
        'sha256': image.get('sha256'),
        'label': report.get('label'),
        'started': report.get('started'),
        'ended': report.get('ended'),
    }


def events_of(stdout):
    """The run's JSON events (--json=results), in order; a line cut short by
    the program's end is left out."""
    events = []
    for line in stdout.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict):
            events.append(event)
    return events


def refused_event(events):
    """The `refused` event the program writes instead of a run, or None."""
    return next((event for event in events if event.get('event') == 'refused'), None)


def may_have_written(entry):
    """Whether the run may have changed what this device holds (or, in check
    mode, would). Confirmed bytes count too: an update its ledger could not
    record (`not-recorded`) is neither `updated` nor partial."""
    return entry['result'] in ('updated', 'would-update') or entry['partial'] or bool(entry['bytes'])


def wrote_without_report(events):
    """Whether the events of a run that left no report (its report could not
    be written, or it was killed) show a device that may have been written:
    a block went out, or the device's run began and its result never came."""
    begun, ended = set(), set()
    for event in events:
        if event.get('event') == 'device':
            begun.add(event.get('device', event.get('address')))
        elif event.get('event') == 'result':
            if event.get('any_block_sent'):
                return True
            ended.add(event.get('device', event.get('address')))
    return bool(begun - ended)


def why(entry):
    """One device's failure, for a person."""
    words = [entry['result']]
    if entry['block'] is not None:
        words.append('at block %d' % entry['block'])
    details = [part for part in (entry['stage'], entry['cause']) if part]
    text = '%s %s' % (entry['address'], ' '.join(words))
    if details:
        text += ' (%s)' % ', '.join(details)
    if entry['partial']:
        text += '; it may hold a partial image'
    return text


def judge(rc, report, stdout='', stderr='', sha256=None):
    """The verdict: (failed, changed, msg, devices, summary). `stdout`: the
    run's JSON events; `sha256`: the image asked for, in lower case; None
    when any image will do."""
    events = events_of(stdout)
    refused = refused_event(events)
    if report is None:
        if refused is None:
            # A usage error (an unknown host name, a bad option): stderr says which.
            # Or the run went ahead and its report was lost, and its events tell.
            reason = ': ' + stderr.strip().splitlines()[0] if stderr.strip() else ''
            msg = 'the program ended with status %d and wrote no report%s' % (rc, reason)
            return True, wrote_without_report(events), msg, [], {'exit_status': rc}
        hosts = refused.get('hosts') or []
        devices = [dict(device_entry({'address': host, 'result': 'refused'}),
                        stage='search', cause=refused.get('cause')) for host in hosts]
        if refused.get('cause') == 'unexpected-device':
            msg = ('nothing was written: %s answered the search and %s not on the allow-list'
                   % (', '.join(hosts), 'is' if len(hosts) == 1 else 'are'))
        elif refused.get('cause') == 'unexpected-image':
            msg = ('nothing was written: the image the program read is not the one whose SHA-256 is %s'
                   % sha256)
        else:
            msg = 'nothing was written: the program refused the run (%s)' % refused.get('cause')
        return True, False, msg, devices, {'counts': {'refused': len(hosts)} if hosts else {}, 'exit_status': rc}

    devices = [device_entry(device) for device in report.get('devices', [])]
    summary = summary_of(report)
    changed = any(may_have_written(d) for d in devices)
    sent = summary['sha256']
    another_image = sent is not None and sent != sha256
    unknown_image = sent is None and changed
    if sha256 is not None and (another_image or unknown_image):
        msg = ('the run sent an image whose SHA-256 is %s, not the %s asked for: %s'
               % (sent or 'unknown', sha256,
                  '; '.join('%s %s' % (d['address'], d['result']) for d in devices) or 'no device'))
        return True, changed, msg, devices, summary
    bad = [d for d in devices if not d['ok']]
    if bad:
        msg = '%d of %d devices did not succeed: %s' % (len(bad), len(devices), '; '.join(why(d) for d in bad))
        return True, changed, msg, devices, summary
    if not devices:
        return True, changed, 'no device was found; the program ended with status %d' % rc, devices, summary
    if rc != 0:
        return True, changed, 'the program ended with status %d' % rc, devices, summary
    counts = ', '.join('%d %s' % (n, result) for result, n in sorted(summary['counts'].items()))
    return False, changed, 'every device succeeded: %s' % counts, devices, summary


def keep_report(report_file, kept):
    """A copy of this run's report at `kept`, replaced whole: a reader finds the
    old copy or the new one."""
    folder = os.path.dirname(os.path.abspath(kept))
    descriptor, temporary = tempfile.mkstemp(prefix='.report-', dir=folder)
    with os.fdopen(descriptor, 'wb') as copy, open(report_file, 'rb') as original:
        copy.write(original.read())
    os.chmod(temporary, 0o644)
    os.replace(temporary, kept)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            image=dict(type='path', required=True),
            sha256=dict(type='str'),
            devices=dict(type='list', elements='str', required=True),
            discover=dict(type='bool', default=False),
            interface=dict(type='str'),
            wait=dict(type='float'),
            jobs=dict(type='int'),
            timeout=dict(type='float'),
            ledger=dict(type='path'),
            skip_current=dict(type='bool'),
            label=dict(type='str'),
            report=dict(type='path'),
            bin_dir=dict(type='path', default='/usr/bin'),
        ),
        required_if=[('skip_current', True, ('ledger',))],
        supports_check_mode=True,
    )
    params = module.params
    # Rules Ansible's argument_spec cannot state: a list that is not empty, and
    # options that count only when another is true (discover has a value
    # always, so required_by would never see it missing).
    if not params['devices']:
        module.fail_json(msg='devices must name at least one device')
    if not params['discover'] and (params['interface'] or params['wait'] is not None):
        module.fail_json(msg='interface and wait go with discover: true')
    if params['skip_current'] is None:
        params['skip_current'] = bool(params['ledger'])
    kept = params['report']
    if kept and os.path.lexists(kept):
        if os.path.islink(kept) or not os.path.isfile(kept):
            module.fail_json(msg='report: %s exists and is not a regular file; nothing was sent' % kept)
        os.remove(kept)  # an old one must not pass for this run's

    list_file = os.path.join(module.tmpdir, 'devices.txt')
    with open(list_file, 'w') as listing:
        listing.write(''.join(device + '\n' for device in params['devices']))
    # The program writes into this run's own folder: another run keeping its
    # report at the same path cannot slip its report into this one's verdict.
    report_file = os.path.join(module.tmpdir, 'report.json')

    argv = command_line(params, list_file, report_file, module.check_mode)
    if not os.access(argv[0], os.X_OK):
        module.fail_json(msg='%s is not a program on the site host (bin_dir)' % argv[0])
    rc, stdout, stderr = module.run_command(argv)
    report = None
    if os.path.exists(report_file):
        with open(report_file) as document:
            report = json.load(document)
        if kept:
            keep_report(report_file, kept)
    failed, changed, msg, devices, summary = judge(rc, report, stdout, stderr, expected_sha256(params))

    result = dict(changed=changed, msg=msg, devices=devices, summary=summary, cmd=argv,
                  rc=rc, stderr=stderr)
    if report is not None:
        result['report'] = report
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
