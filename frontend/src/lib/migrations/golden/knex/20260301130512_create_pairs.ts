import { Knex } from 'knex';

export async function up(knex: Knex): Promise<void> {
  return knex.schema.createTable('pairs', (table) => {
    table.integer('a').notNullable();
    table.string('b', 40).notNullable();
    table.primary(['a', 'b']);
    table.unique(['a', 'b'], { indexName: 'pairs_ab' });
  });
}

export async function down(knex: Knex): Promise<void> {
  return knex.schema.dropTable('pairs');
}
