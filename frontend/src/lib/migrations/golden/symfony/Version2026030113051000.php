<?php

declare(strict_types=1);

namespace DoctrineMigrations;

use Doctrine\DBAL\Schema\Schema;
use Doctrine\Migrations\AbstractMigration;

final class Version2026030113051000 extends AbstractMigration
{
    public function getDescription(): string
    {
        return 'Create order_items table';
    }

    public function up(Schema $schema): void
    {
        $table = $schema->createTable('order_items');
        $table->addColumn('id', 'integer', ['autoincrement' => true]);
        $table->addColumn('order_id', 'bigint');
        $table->addColumn('price', 'decimal', ['default' => '0']);
        $table->addColumn('note', 'string', ['notnull' => false, 'length' => 100]);
        $table->addColumn('status', 'string', ['default' => 'Active']);
        $table->addColumn('created_at', 'datetime', ['default' => 'CURRENT_TIMESTAMP']);
        $table->setPrimaryKey(['id']);
        $table->addIndex(['order_id'], 'idx_order');
        $table->addForeignKeyConstraint('orders', ['order_id'], ['id'], ['onDelete' => 'CASCADE', 'onUpdate' => 'RESTRICT'], 'fk_order');
    }

    public function down(Schema $schema): void
    {
        $schema->dropTable('order_items');
    }
}
