import { describe, it, expect } from 'vitest';
import {
  sortConnections,
  groupConnections,
  groupHeader,
  typeLabel,
  reorderIds,
  importMessage,
  displayName,
  newQueryTab,
} from './list.js';
import { switchType, applySshHost, sshHostLabel, DEFAULT_PORTS, DRIVER_TYPES } from './form.js';
import { newConnectionRecord } from '../stores/connections.js';

const c = (id, fields = {}) => ({ id, name: id, group: '', sortOrder: 0, ...fields });

describe('a Database field that lists several databases', () => {
  it.each([
    ['Chinook,target', 'Chinook'],
    [' Chinook , target ', 'Chinook'],
    [',,target,', 'target'],
    ['shop', 'shop'],
    ['', ''],
    [undefined, ''],
  ])('opens a new query tab of %j on %j', (database, want) => {
    expect(newQueryTab(c('c1', { name: 'Main', database }))).toEqual({
      type: 'query',
      title: 'Query – Main',
      connectionID: 'c1',
      database: want,
    });
  });
});

describe('the connection list order', () => {
  it('keeps the back end order for equal sortOrder and sorts stably by sortOrder', () => {
    const list = [
      c('fav', { favorite: true }),
      c('a'),
      c('b', { sortOrder: 0 }),
      c('z', { sortOrder: -1 }),
      c('late', { sortOrder: 2 }),
    ];
    expect(sortConnections(list).map((x) => x.id)).toEqual(['z', 'fav', 'a', 'b', 'late']);
  });

  it('puts ungrouped first, then groups by first appearance and exact text', () => {
    const g = groupConnections([
      c('1', { group: 'prod' }),
      c('2'),
      c('3', { group: 'Prod' }),
      c('4', { group: 'prod' }),
    ]);
    expect(g.ungrouped.map((x) => x.id)).toEqual(['2']);
    expect(g.groups.map((x) => [x.name, x.connections.map((y) => y.id)])).toEqual([
      ['prod', ['1', '4']],
      ['Prod', ['3']],
    ]);
  });

  it.each([
    ['prod', 'Prod'],
    ['PROD servers', 'Prod Servers'],
    ['my  big_db  eu-west', 'My  Big_db  Eu-west'],
    ['  --x 9lives', '  --X 9lives'],
  ])('header of %j is %j', (name, want) => expect(groupHeader(name)).toBe(want));

  it('labels types and falls back to the raw text and the host', () => {
    expect(
      ['mysql', 'mariadb', 'postgresql', 'sqlite', 'redis', 'mongodb', 'mssql', 'oracle'].map(
        typeLabel,
      ),
    ).toEqual(['MySQL', 'MariaDB', 'PostgreSQL', 'SQLite', 'Redis', 'MongoDB', 'mssql', 'oracle']);
    expect(displayName({ name: '', host: 'db.local' })).toBe('db.local');
  });

  it('drops the dragged connection just before the target', () => {
    const s = [c('a'), c('b'), c('c'), c('d')];
    expect(reorderIds(s, 'd', 'a')).toEqual(['d', 'a', 'b', 'c']);
    expect(reorderIds(s, 'a', 'c')).toEqual(['b', 'a', 'c', 'd']);
    expect(reorderIds(s, 'b', 'b')).toBeNull();
    expect(reorderIds(s, 'x', 'b')).toEqual(['a', 'x', 'b', 'c', 'd']);
  });

  it('counts imported connections', () => {
    expect(importMessage(1)).toBe('Imported 1 connection');
    expect(importMessage(3)).toBe('Imported 3 connections');
  });
});

describe('switching the driver type', () => {
  it('opens a new connection as MySQL on 127.0.0.1:3306 as root with SSH port 22', () => {
    const r = newConnectionRecord();
    expect([r.type, r.host, r.port, r.username, r.sshPort]).toEqual([
      'mysql',
      '127.0.0.1',
      3306,
      'root',
      22,
    ]);
  });

  it('gives each type its default port', () => {
    for (const [type] of DRIVER_TYPES)
      expect(switchType(newConnectionRecord(), type).port).toBe(DEFAULT_PORTS[type]);
    expect(DEFAULT_PORTS).toMatchObject({
      mysql: 3306,
      mariadb: 3306,
      postgresql: 5432,
      redis: 6379,
      mongodb: 27017,
      mssql: 1433,
      oracle: 1521,
      sqlite: 0,
    });
  });

  it('MySQL → SQLite → MySQL ends on 127.0.0.1:3306 as root; Redis → PostgreSQL keeps the host and no user', () => {
    let r = switchType(newConnectionRecord(), 'sqlite');
    expect([r.host, r.username, r.password]).toEqual(['', '', '']);
    r = switchType(r, 'mysql');
    expect([r.host, r.username, r.port]).toEqual(['127.0.0.1', 'root', 3306]);
    r = switchType(switchType(newConnectionRecord(), 'redis'), 'postgresql');
    expect([r.host, r.username, r.port]).toEqual(['127.0.0.1', '', 5432]);
  });

  it('Oracle sets XE only over an empty database; SQL Server fills an empty user with sa', () => {
    expect(switchType({ ...newConnectionRecord(), database: '' }, 'oracle').database).toBe('XE');
    expect(switchType({ ...newConnectionRecord(), database: 'ORCL' }, 'oracle').database).toBe(
      'ORCL',
    );
    expect(switchType({ ...newConnectionRecord(), username: '' }, 'mssql').username).toBe('sa');
    expect(switchType(newConnectionRecord(), 'mssql').username).toBe('root');
  });

  it('keeps SSH, SSL, file path and options across a switch', () => {
    const r = {
      ...newConnectionRecord(),
      useSSH: true,
      sshHost: 'b',
      caCert: '/ca',
      filePath: '/f.db',
      options: { instance: 'X' },
    };
    const s = switchType(r, 'sqlite');
    expect([s.useSSH, s.sshHost, s.caCert, s.filePath, s.options]).toEqual([
      true,
      'b',
      '/ca',
      '/f.db',
      { instance: 'X' },
    ]);
  });

  it('a companion host fills the SSH fields and leaves the typed password', () => {
    const h = {
      id: '1',
      name: 'Bastion',
      host: '10.0.0.5',
      port: 2222,
      user: 'ops',
      keyFile: '/k',
    };
    const r = applySshHost({ ...newConnectionRecord(), sshPassword: 'typed' }, h);
    expect([r.sshHost, r.sshPort, r.sshUser, r.sshKeyFile, r.sshPassword]).toEqual([
      '10.0.0.5',
      2222,
      'ops',
      '/k',
      'typed',
    ]);
    expect(sshHostLabel(h)).toBe('Bastion (ops@10.0.0.5:2222)');
  });
});
