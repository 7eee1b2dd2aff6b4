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
counts:
  description: How many sites have each status (C(sites)) and how many devices each result (C(devices)).
  returned: always
  type: dict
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


def write_atomically(path, document):
    # Every site of a batch writes this report at once; a reader must find a whole one.
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix='.combined-')
    with os.fdopen(handle, 'w') as out:
        json.dump(document, out, indent=2, sort_keys=True)
        out.write('\n')
    os.chmod(temporary, 0o644)
    os.rename(temporary, path)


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
    if not module.check_mode:
        write_atomically(params['dest'], document)
    module.exit_json(changed=True, sites=document['sites'], counts=document['counts'])


if __name__ == '__main__':
    main()
