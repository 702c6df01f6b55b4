// One table of every kind of line, and one whose structure read failed.
export const FIXTURE = [
  {
    name: 'users',
    comment: 'People who sign in',
    structure: {
      columns: [
        { name: 'id', type: 'int', nullable: false, primaryKey: true, autoIncrement: true },
        { name: 'email', type: 'varchar(255)', nullable: true },
        { name: 'team_id', type: 'int', nullable: false, defaultValue: '0' },
        { name: 'a|b', type: 'text', nullable: true, extra: 'on update\nnow' },
      ],
      indexes: [
        { name: 'PRIMARY', columns: ['id'], unique: true, type: 'BTREE' },
        { name: 'users_team', columns: ['team_id', 'email'], unique: false },
      ],
      foreignKeys: [
        {
          name: 'fk_team',
          column: 'team_id',
          referencedTable: 'teams',
          referencedColumn: 'id',
          onDelete: 'CASCADE',
        },
      ],
    },
    error: '',
  },
  { name: 'broken', comment: '', structure: null, error: 'no such table: broken' },
  {
    name: 'teams',
    comment: '',
    structure: { columns: [{ name: 'id', type: 'int' }], indexes: null },
    error: '',
  },
];
