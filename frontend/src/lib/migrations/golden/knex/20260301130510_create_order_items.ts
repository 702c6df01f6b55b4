import { Knex } from 'knex';

export async function up(knex: Knex): Promise<void> {
  return knex.schema.createTable('order_items', (table) => {
    table.increments('id').primary();
    table.bigInteger('order_id').notNullable();
    table.decimal('price', 10, 2).notNullable().defaultTo(0);
    table.string('note', 100).nullable();
    table.string('status').notNullable().defaultTo('Active');
    table.timestamp('created_at').notNullable().defaultTo(knex.fn.now());
    table.index('order_id', 'idx_order');
    table.foreign('order_id').references('id').inTable('orders').onDelete('CASCADE');
  });
}

export async function down(knex: Knex): Promise<void> {
  return knex.schema.dropTable('order_items');
}
