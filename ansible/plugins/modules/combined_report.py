#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: combined_report
short_description: Join the sites' outcomes of a roll-out into one report
version_added: "1.0.0"
description:
  - Runs on the controller. Reads one record per site from I(sites_dir), as the
    playbook C(korvane.fleet.update_sites) keeps them, and writes one JSON document
    with every site and every device, atomically.
  - A site of I(sites) without a record is C(not-run) (a later batch of a canary
    roll-out that was stopped, or a host that was lost in the middle of the run).
  - C(changed) when the document's content differs from the one at I(dest); its
    C(written) time alone does not count. An unchanged document is left as it
    is, with the time it was written first.
  - In check mode nothing is written. With C(--diff), the document before and
    after is returned when its content changed.
options:
  sites_dir:
    description: Folder of the site records, C(SITE.json) each.
    type: path
    required: true
  sites:
    description: Every site of the roll-out, in order.
    type: list
    elements: str
    required: true
  dest:
    description: Where to write the combined report.
    type: path
    required: true
author:
  - Korvane developers
'''

EXAMPLES = r'''
- name: One report for the whole roll-out
  korvane.fleet.combined_report:
    sites_dir: reports/sites
    sites: "{{ ansible_play_hosts_all }}"
    dest: reports/combined.json
  delegate_to: localhost
'''

RETURN = r'''
sites:
  description: Each site's name, status (C(succeeded), C(failed), C(unreachable), C(not-run)) and message.
  returned: always
  type: list
  elements: dict
  sample:
    - {site: plant-a, status: failed, msg: "1 of 3 devices did not succeed: ...", counts: {updated: 2, failed: 1},
       exit_status: 1, sha256: d7299e33110127eb33961243777e37814fc9b1761e27a5f22db5f8f7e6af61bf}
    - {site: plant-b, status: not-run, msg: no outcome was recorded for this site, counts: {},
       exit_status: null, sha256: null}
counts:
  description: How many sites have each status (C(sites)) and how many devices each result (C(devices)).
  returned: always
  type: dict
  sample: {sites: {failed: 1, not-run: 1}, devices: {updated: 2, failed: 1}}
'''

import datetime
import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule

SCHEMA = 1


def combine(sites, records):
    """The combined document from each site's record (None: no record)."""
    site_rows, device_rows = [], []
    for site in sites:
        record = records.get(site) or {'status': 'not-run', 'msg': 'no outcome was recorded for this site'}
        summary = record.get('summary') or {}
        site_rows.append({
            'site': site,
            'status': record['status'],
            'msg': record.get('msg'),
            'counts': summary.get('counts', {}),
            'exit_status': summary.get('exit_status'),
            'sha256': summary.get('sha256'),
        })
        device_rows += [dict(device, site=site) for device in record.get('devices') or []]
    return {
        'schema': SCHEMA,
        'written': datetime.datetime.utcnow().strftime('%Y-%m-%dT%H:%M:%SZ'),
        'sites': site_rows,
        'devices': device_rows,
        'counts': {'sites': tally(row['status'] for row in site_rows),
                   'devices': tally(row['result'] for row in device_rows)},
    }


def tally(values):
    counts = {}
    for value in values:
        counts[value] = counts.get(value, 0) + 1
    return counts


def read_records(sites_dir, sites):
    records = {}
    for site in sites:
        path = os.path.join(sites_dir, site + '.json')
        if os.path.exists(path):
            with open(path) as record:
                records[site] = json.load(record)
    return records


def text_of(document):
    return json.dumps(document, indent=2, sort_keys=True) + '\n'


def read_existing(path):
    """The text at `path`, or None when there is none."""
    try:
        with open(path) as existing:
            return existing.read()
    except FileNotFoundError:
        return None


def same_content(text, document):
    """Whether `text` holds `document` but for the time it was written."""
    try:
        before = json.loads(text)
    except ValueError:
        return False
    if not isinstance(before, dict):
        return False
    return dict(before, written=None) == dict(document, written=None)


def write(module, path, text):
    # Every site of a batch runs this at once: a reader must find a whole
    # document, which atomic_move's rename gives.
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix='.combined-')
    with os.fdopen(handle, 'w') as out:
        out.write(text)
    module.atomic_move(temporary, path)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            sites_dir=dict(type='path', required=True),
            sites=dict(type='list', elements='str', required=True),
            dest=dict(type='path', required=True),
        ),
        supports_check_mode=True,
    )
    params = module.params
    document = combine(params['sites'], read_records(params['sites_dir'], params['sites']))
    before = read_existing(params['dest'])
    result = dict(changed=False, sites=document['sites'], counts=document['counts'])
    if before is None or not same_content(before, document):
        after = text_of(document)
        result['changed'] = True
        if module._diff:
            result['diff'] = dict(before=before or '', after=after,
                                  before_header=params['dest'], after_header=params['dest'])
        if not module.check_mode:
            write(module, params['dest'], after)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
