<?php

use yii\db\Migration;

class m20260301_140510_create_order_items_table extends Migration
{
    public function safeUp()
    {
        $this->createTable('{{%order_items}}', [
            'id' => $this->primaryKey(),
            'order_id' => $this->bigInteger()->notNull(),
            'price' => $this->decimal(10, 2)->notNull()->defaultValue(0),
            'note' => $this->string(100),
            'status' => $this->string()->notNull()->defaultValue('Active'),
            'created_at' => $this->timestamp()->notNull()->defaultExpression('CURRENT_TIMESTAMP'),
        ]);
        $this->createIndex('idx_order', '{{%order_items}}', 'order_id');
        $this->addForeignKey('fk_order', '{{%order_items}}', 'order_id', '{{%orders}}', 'id', 'CASCADE', 'RESTRICT');
    }

    public function safeDown()
    {
        $this->dropTable('{{%order_items}}');
    }
}
